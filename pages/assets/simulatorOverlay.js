// The simulator overlay: the main page's analysis of the loaded ship, one panel per mode.
// The user picks the mode here and the page remembers it; the page folds into a launcher
// tile and sets its own window size for both views.

import { getCurrentWindow, invoke, LogicalSize } from './webviewWindow.js';
import { startOverlayFrame } from './overlayFrame.js';

const MODE_KEY = 'tqh-simulator-overlay-mode-v1';
const TONES = ['ok', 'warning', 'danger', 'muted'];
const VIEW_SIZES = {
  expanded: { width: 500, height: 390 },
  collapsed: { width: 76, height: 76 },
};

function ignore() {}

const $ = (id) => document.getElementById(id);

const appWindow = getCurrentWindow();
const shell = document.querySelector('.simulator-overlay-shell');
const launcher = $('simulator-overlay-launch');
const collapseButton = $('simulator-overlay-collapse');
const stateLabel = $('simulator-overlay-state');
const shipLabel = $('simulator-overlay-ship');
const targetLabel = $('simulator-overlay-target');
const modeButtons = [...document.querySelectorAll('.simulator-overlay-modes button[data-simulator-mode]')];
const panelLabel = $('simulator-overlay-label');
const headline = $('simulator-overlay-headline');
const status = $('simulator-overlay-status');
const metricList = $('simulator-overlay-metrics');
const emptyNote = $('simulator-overlay-empty');
const openButton = $('simulator-overlay-open');

let currentState = null;
let currentMode = readStoredMode();

function readStoredMode() {
  try {
    return localStorage.getItem(MODE_KEY) ?? 'radar';
  } catch (error) {
    return 'radar';
  }
}

function storeMode(mode) {
  try {
    localStorage.setItem(MODE_KEY, mode);
  } catch (error) {
    ignore(error);
  }
}

// A value as shown text: absent or null is empty, anything else its text form, trimmed;
// the fallback stands in for an empty result.
function shown(value, fallback) {
  const text = value === undefined || value === null ? '' : String(value).trim();
  return text === '' ? fallback : text;
}

function field(value, key) {
  return value !== null && typeof value === 'object' ? value[key] : undefined;
}

function metricEntry(metric) {
  const entry = document.createElement('div');
  const label = document.createElement('dt');
  const value = document.createElement('dd');
  label.textContent = shown(field(metric, 'label'), 'Wert');
  value.textContent = shown(field(metric, 'value'), '–');
  const tone = field(metric, 'tone');
  if (TONES.includes(tone)) entry.dataset.tone = tone;
  entry.append(label, value);
  return entry;
}

// Everything is computed before the page is touched, so a malformed state leaves the
// previous rendering.
function render(state = currentState ?? {}) {
  const panels = Array.isArray(state.panels) ? state.panels : [];
  const offers = (mode) => panels.some((panel) => field(panel, 'id') === mode);

  let mode = currentMode;
  if (!offers(mode) && panels.length > 0) {
    mode = offers(state.selectedMode) ? state.selectedMode : field(panels[0], 'id');
  }
  const panel = panels.find((candidate) => field(candidate, 'id') === mode);
  const metrics = panel && Array.isArray(panel.metrics) ? panel.metrics : [];
  const entries = metrics.map(metricEntry);
  const live = state.active === true && panel !== undefined;
  const texts = {
    ship: shown(state.ship, 'KEIN SCHIFF GELADEN'),
    target: shown(state.target, 'Kein Gegnerprofil'),
    label: shown(field(panel, 'label'), 'SIMULATOR'),
    headline: shown(field(panel, 'headline'), 'Schiffswerkstatt oeffnen'),
    status: shown(field(panel, 'status'), 'Noch keine Analyse geladen.'),
  };
  const url = shown(state.url, '');

  currentMode = mode;
  storeMode(mode);
  for (const button of modeButtons) {
    const own = button.dataset.simulatorMode;
    button.classList.toggle('is-active', own === mode);
    button.setAttribute('aria-pressed', own === mode ? 'true' : 'false');
    button.disabled = !offers(own);
  }
  shell.dataset.state = live ? 'active' : 'idle';
  stateLabel.textContent = live ? 'LIVE' : 'BEREITSCHAFT';
  shipLabel.textContent = texts.ship;
  targetLabel.textContent = texts.target;
  panelLabel.textContent = texts.label;
  headline.textContent = texts.headline;
  status.textContent = texts.status;
  metricList.replaceChildren(...entries);
  emptyNote.hidden = entries.length > 0;
  metricList.hidden = !emptyNote.hidden;
  openButton.disabled = url === '';
  openButton.dataset.url = url;
}

function renderPayload(payload) {
  const state = payload !== null && typeof payload === 'object' ? payload : {};
  render(state);
  currentState = state;
}

function setView(view) {
  shell.dataset.view = view;
  const size = VIEW_SIZES[view];
  appWindow.setSize(new LogicalSize(size.width, size.height)).catch(ignore);
}

for (const button of modeButtons) {
  button.addEventListener('click', () => {
    if (button.disabled) return;
    currentMode = button.dataset.simulatorMode;
    render();
  });
}
launcher.addEventListener('click', () => setView('expanded'));
collapseButton.addEventListener('click', () => setView('collapsed'));
openButton.addEventListener('click', () => {
  const url = openButton.dataset.url ?? '';
  if (url !== '') invoke('open_main_resource', { url }).catch(ignore);
});

startOverlayFrame({
  appWindow,
  dragRegionId: 'simulator-overlay-drag-region',
  closeButtonId: 'simulator-overlay-close',
  closeCommand: 'set_simulator_overlay_visible',
  storageKey: 'tqh-simulator-overlay-position-v1',
  margins: { right: 60, bottom: 40, left: 100, top: 60 },
  stateEvent: 'tqh://simulator-state',
  render: renderPayload,
  renderWithoutListener: () => render(),
  beforeListen: () => {
    setView('expanded');
    render();
  },
});
