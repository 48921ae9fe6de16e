// The stand-in page: drives the client's commands for the main window through the page API
// and shows in its log what the client sends back.

import { CATALOGUE, RADIO, ROLE, ROUTE, SIMULATOR, SIMULATOR_PANELS } from './samples.js';

const api = window.__HARROWDECK__;
const LOG_LIMIT = 400;
const SEARCH_RESULT_LIMIT = 30;

const $ = (id) => document.getElementById(id);
const logList = $('log');

// --- log ------------------------------------------------------------------------------------

const KIND_LABELS = {
  call: 'Befehl',
  ok: 'Antwort',
  error: 'Fehler',
  event: 'Ereignis',
  dom: 'DOM-Ereignis',
  note: 'Hinweis',
};

function describe(value) {
  if (value === undefined) return '';
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

function log(kind, name, value) {
  const entry = document.createElement('li');
  entry.dataset.kind = kind;
  const time = document.createElement('time');
  time.textContent = new Date().toLocaleTimeString('de-DE');
  const tag = document.createElement('span');
  tag.className = 'tag';
  tag.textContent = KIND_LABELS[kind];
  const title = document.createElement('strong');
  title.textContent = name;
  const detail = document.createElement('code');
  detail.textContent = describe(value);
  entry.append(time, tag, title, detail);
  logList.prepend(entry);
  while (logList.children.length > LOG_LIMIT) logList.lastElementChild.remove();
}

// Invokes a command, logs the call and its answer; resolves to the answer or undefined.
async function call(command, args = {}) {
  log('call', command, args);
  if (!api) {
    log('error', command, 'Seiten-Schnittstelle fehlt');
    return undefined;
  }
  try {
    const answer = await api.invoke(command, args);
    log('ok', command, answer);
    return answer;
  } catch (reason) {
    log('error', command, reason);
    return undefined;
  }
}

// --- overlay visibility ------------------------------------------------------------------------

const OVERLAYS = {
  radio: { set: 'set_radio_overlay_visible', toggle: 'toggle_radio_overlay', status: 'overlayVisible' },
  role: { set: 'set_role_overlay_visible', toggle: 'toggle_role_overlay', status: 'roleOverlayVisible' },
  route: { set: 'set_route_overlay_visible', toggle: 'toggle_route_overlay', status: 'routeOverlayVisible' },
  search: { set: 'set_search_overlay_visible', toggle: 'toggle_search_overlay', status: 'searchOverlayVisible' },
  simulator: {
    set: 'set_simulator_overlay_visible',
    toggle: 'toggle_simulator_overlay',
    status: 'simulatorOverlayVisible',
  },
};

// Framework event and DOM event of each overlay's visibility notice.
const VISIBILITY_EVENTS = {
  radio: ['tqh://radio-overlay-visibility', 'tqh-desktop-overlay-visibility'],
  role: ['tqh://role-overlay-visibility', 'tqh-desktop-role-overlay-visibility'],
  route: ['tqh://route-overlay-visibility', 'tqh-desktop-route-overlay-visibility'],
  search: ['tqh://search-overlay-visibility', 'tqh-desktop-search-overlay-visibility'],
  simulator: ['tqh://simulator-overlay-visibility', 'tqh-desktop-simulator-overlay-visibility'],
};

function showVisibility(overlay, visible) {
  const pill = document.querySelector(`.pill[data-overlay="${overlay}"]`);
  if (pill && typeof visible === 'boolean') pill.dataset.visible = String(visible);
}

async function setVisible(overlay, visible) {
  const answer = await call(OVERLAYS[overlay].set, { visible });
  if (typeof answer === 'boolean') showVisibility(overlay, answer);
}

async function toggle(overlay) {
  const answer = await call(OVERLAYS[overlay].toggle);
  if (typeof answer === 'boolean') showVisibility(overlay, answer);
}

async function refreshStatus() {
  const status = await call('get_desktop_bridge_status');
  if (!status || typeof status !== 'object') {
    $('bridge-summary').textContent = 'Brückenstatus: nicht verfügbar (siehe Protokoll)';
    return;
  }
  for (const [overlay, entry] of Object.entries(OVERLAYS)) showVisibility(overlay, status[entry.status]);
  $('bridge-summary').textContent = `Brückenstatus: ${status.ready ? 'bereit' : 'nicht bereit'} · Version ${status.version}`;
}

// --- the records, from the forms ------------------------------------------------------------------

const value = (id) => $(id).value;
const checked = (id) => $(id).checked;

function numberOrNull(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return null;
  const number = Number(trimmed.replace(',', '.'));
  return Number.isFinite(number) ? number : null;
}

function radioState() {
  const state = {
    state: value('radio-state'),
    stateLabel: value('radio-state-label'),
    operation: value('radio-operation'),
    channel: value('radio-channel'),
    channelColor: value('radio-channel-color'),
    messageLabel: value('radio-message-label'),
    message: value('radio-message'),
  };
  const size = numberOrNull(value('radio-font-size'));
  if (size !== null) state.messageFontSize = size;
  return state;
}

function roleState() {
  const tasks = value('role-tasks')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .map((line) => {
      const match = /^(\d+)\s+(.*)$/.exec(line);
      return match ? { priority: Number(match[1]), text: match[2] } : { priority: 1, text: line };
    });
  return {
    active: checked('role-active'),
    stateLabel: value('role-state-label'),
    ship: value('role-ship'),
    mode: value('role-mode'),
    role: value('role-role'),
    tasks,
  };
}

function routeState() {
  const legs = value('route-legs')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .map((line, index) => {
      const [from = '', to = '', seconds, fuel] = line.split(';').map((part) => part.trim());
      return {
        key: `etappe-${index + 1}`,
        label: `ETAPPE ${index + 1}`,
        from,
        to,
        distanceMeters: null,
        durationSeconds: numberOrNull(seconds),
        fuelUsed: numberOrNull(fuel),
        completed: false,
        current: index === 0,
        refuelsAtEnd: false,
      };
    });
  const sum = (key) => legs.reduce((total, leg) => (leg[key] === null ? total : total + leg[key]), 0);
  const tank = value('route-tank');
  return {
    active: checked('route-active'),
    routeId: 7,
    name: value('route-name'),
    owner: 'Stand-in',
    shared: false,
    title: legs.length ? `${legs[0].from} → ${legs[legs.length - 1].to}` : '',
    start: legs.length ? legs[0].from : '',
    end: legs.length ? legs[legs.length - 1].to : '',
    vehicle: value('route-vehicle'),
    cycleSeconds: null,
    totalSeconds: legs.length ? sum('durationSeconds') : null,
    fuelUsed: legs.length ? sum('fuelUsed') : null,
    remainingFuel: numberOrNull(value('route-remaining')),
    tankSufficient: tank === '' ? null : tank === 'true',
    departureAt: null,
    arrivalAt: null,
    progressKey: null,
    legs,
    updatedAt: new Date().toISOString(),
  };
}

function simulatorState() {
  return {
    active: checked('simulator-active'),
    selectedMode: value('simulator-mode'),
    ship: value('simulator-ship'),
    target: value('simulator-target'),
    url: value('simulator-url'),
    panels: SIMULATOR_PANELS,
  };
}

function fillForms() {
  $('radio-state').value = RADIO.state;
  $('radio-state-label').value = RADIO.stateLabel;
  $('radio-operation').value = RADIO.operation;
  $('radio-channel').value = RADIO.channel;
  $('radio-channel-color').value = RADIO.channelColor;
  $('radio-message-label').value = RADIO.messageLabel;
  $('radio-message').value = RADIO.message;
  $('radio-font-size').value = String(RADIO.messageFontSize);
  $('role-active').checked = ROLE.active;
  $('role-state-label').value = ROLE.stateLabel;
  $('role-ship').value = ROLE.ship;
  $('role-mode').value = ROLE.mode;
  $('role-role').value = ROLE.role;
  $('role-tasks').value = ROLE.tasks;
  $('route-active').checked = ROUTE.active;
  $('route-name').value = ROUTE.name;
  $('route-vehicle').value = ROUTE.vehicle;
  $('route-remaining').value = String(ROUTE.remainingFuel);
  $('route-tank').value = ROUTE.tankSufficient;
  $('route-legs').value = ROUTE.legs;
  $('simulator-active').checked = SIMULATOR.active;
  $('simulator-mode').value = SIMULATOR.selectedMode;
  $('simulator-ship').value = SIMULATOR.ship;
  $('simulator-target').value = SIMULATOR.target;
  $('simulator-url').value = location.origin + SIMULATOR.path;
}

const COMMANDS = {
  update_radio_state: () => call('update_radio_state', { payload: radioState() }),
  set_radio_overlay_message_font_size: () =>
    call('set_radio_overlay_message_font_size', { messageFontSize: numberOrNull(value('radio-font-size')) }),
  update_role_state: () => call('update_role_state', { payload: roleState() }),
  update_route_state: () => call('update_route_state', { payload: routeState() }),
  update_simulator_state: () => call('update_simulator_state', { payload: simulatorState() }),
  begin_desktop_login: () => call('begin_desktop_login'),
  get_desktop_bridge_status: () => refreshStatus(),
  open_external_url: () => call('open_external_url', { url: value('external-url') }),
};

// --- command search ---------------------------------------------------------------------------

function catalogueAnswer(query) {
  const needle = query.trim().toLocaleLowerCase('de-DE');
  const results = CATALOGUE.filter((entry) =>
    [entry.name, entry.typeLabel, entry.subtitle].some((text) => text.toLocaleLowerCase('de-DE').includes(needle)),
  )
    .slice(0, SEARCH_RESULT_LIMIT)
    .map((entry) => ({ ...entry, url: `${location.origin}/?eintrag=${entry.id}` }));
  return { query, loading: false, error: '', results };
}

function answerSearch(query) {
  $('search-last').textContent = query;
  if (!checked('search-answer')) return;
  const error = value('search-error').trim();
  const payload = error ? { query, loading: false, error, results: [] } : catalogueAnswer(query);
  call('update_search_state', { payload });
}

// --- what the client sends ----------------------------------------------------------------------

// Framework events and their DOM twins. The page acts on the DOM event; both are logged.
const PUSHES = [
  ...Object.entries(VISIBILITY_EVENTS).map(([overlay, [event, dom]]) => ({
    event,
    dom,
    act: (detail) => showVisibility(overlay, detail && detail.visible),
  })),
  {
    event: 'tqh://command-search-request',
    dom: 'tqh-desktop-command-search-request',
    act: (detail) => detail && typeof detail.query === 'string' && answerSearch(detail.query),
  },
  {
    event: 'tqh://open-main-resource',
    dom: 'tqh-desktop-open-main-resource',
    act: (detail) => {
      if (detail && typeof detail.url === 'string') $('navigation-last').textContent = detail.url;
    },
  },
  { event: 'tqh://radio-action', dom: 'tqh-desktop-radio-action', act: () => {} },
  { event: 'tqh://radio-input', dom: 'tqh-desktop-radio-input', act: () => {} },
];

async function listenToClient() {
  for (const push of PUSHES) {
    window.addEventListener(push.dom, (event) => {
      log('dom', push.dom, event.detail);
      push.act(event.detail);
    });
  }
  if (!api) return;
  await Promise.all(
    PUSHES.map((push) =>
      api.event
        .listen(push.event, (message) => log('event', push.event, message.payload))
        .catch((reason) => log('error', `listen ${push.event}`, reason)),
    ),
  );
}

// --- demonstration --------------------------------------------------------------------------------

async function demonstrate() {
  log('note', 'Vorführung', 'Beispielzustände senden, Overlays einblenden');
  await COMMANDS.update_radio_state();
  await COMMANDS.update_role_state();
  await COMMANDS.update_route_state();
  await COMMANDS.update_simulator_state();
  await setVisible('radio', true);
  await setVisible('role', true);
  await setVisible('route', true);
}

// Runs the demonstration when whoever started the stand-in asked for one (tools/run.sh).
async function demonstrationRequested() {
  try {
    const answer = await fetch('/stand-in/demo/take', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    });
    return answer.ok && (await answer.json()).run === true;
  } catch {
    return false;
  }
}

// --- start ----------------------------------------------------------------------------------------

function wireControls() {
  for (const button of document.querySelectorAll('[data-command]')) {
    button.addEventListener('click', () => COMMANDS[button.dataset.command]());
  }
  for (const button of document.querySelectorAll('[data-visibility]')) {
    button.addEventListener('click', () => setVisible(button.dataset.visibility, button.dataset.visible === 'true'));
  }
  for (const button of document.querySelectorAll('[data-toggle]')) {
    button.addEventListener('click', () => toggle(button.dataset.toggle));
  }
  $('demo').addEventListener('click', demonstrate);
  $('log-clear').addEventListener('click', () => logList.replaceChildren());
}

async function start() {
  fillForms();
  wireControls();
  if (!api) {
    $('no-api').hidden = false;
    for (const button of document.querySelectorAll('button')) button.disabled = button.id !== 'log-clear';
  }
  await listenToClient();
  if (api) await refreshStatus();
  document.body.dataset.ready = 'true';
  if (api && (await demonstrationRequested())) await demonstrate();
}

start();
