// The command-search overlay: a launcher tile that unfolds into a query field, a result
// list and a detail view. The page sizes its own window for each view; the main page
// answers the queries through the native side.

import { getCurrentWindow, invoke, LogicalSize } from './webviewWindow.js';
import { startOverlayFrame } from './overlayFrame.js';

const QUERY_LIMIT = 80;
const SEARCH_MINIMUM = 2;
const SEARCH_DELAY_MS = 180;
const RESULT_LIMIT = 30;
const BADGE_LIMIT = 8;
const FACT_LIMIT = 24;

const VIEWS = ['collapsed', 'query', 'results', 'detail'];

const UNNAMED = 'Unbenannter Eintrag';
const SEARCH_FAILED = 'Suche konnte nicht gestartet werden.';
const OPEN_FAILED = 'Detailseite konnte nicht geöffnet werden.';

function ignore() {}

const $ = (id) => document.getElementById(id);

const shell = document.querySelector('.search-overlay-shell');
const launcher = $('search-overlay-launch');
const collapseButton = $('search-overlay-collapse');
const stateLabel = $('search-overlay-state');
const queryField = $('command-search-query');
const countLabel = $('command-search-count');
const resultList = $('command-search-results');
const emptyMessage = $('command-search-empty');
const detailPlaceholder = $('command-search-detail-empty');
const detailContent = $('command-search-detail-content');
const detailType = $('command-search-type');
const detailName = $('command-search-name');
const detailSubtitle = $('command-search-subtitle');
const detailBadges = $('command-search-badges');
const detailDescription = $('command-search-description');
const detailFacts = $('command-search-facts');
const detailOffers = $('command-search-offers');
const detailOfferList = detailOffers.querySelector('dl');
const openButton = $('command-search-open');

const appWindow = getCurrentWindow();
let currentResults = [];
let selectedIndex = -1;
let currentView = 'collapsed';
let viewGeneration = 0;
let searchTimer = null;

// A value of the record as text: strings as they are, a missing value as the empty text.
function text(value) {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  return String(value);
}

function trimmed(value) {
  return text(value).trim();
}

// The query as it is sent: trimmed and cut to its first 80 characters. A returned state's
// query is compared after the same cut, so a field longer than the cut keeps its answers.
function preparedQuery(value) {
  return trimmed(value).slice(0, QUERY_LIMIT);
}

function fieldQuery() {
  return preparedQuery(queryField.value);
}

function list(value, limit) {
  return Array.isArray(value) ? value.slice(0, limit) : [];
}

function record(value) {
  return value !== null && typeof value === 'object' ? value : {};
}

function rejectionText(reason, fallback) {
  const message = typeof reason === 'string' ? reason : reason && typeof reason.message === 'string' ? reason.message : '';
  return message.trim() === '' ? fallback : message;
}

// --- views and window sizes -------------------------------------------------------------

function viewSize(view) {
  switch (view) {
    case 'query':
      return { width: 430, height: 128, resizable: false };
    case 'results': {
      const k = Math.min(8, Math.max(1, currentResults.length));
      return { width: 430, height: Math.min(520, 190 + 50 * k), resizable: true };
    }
    case 'detail':
      return { width: 640, height: 560, resizable: true };
    default:
      return { width: 76, height: 76, resizable: false };
  }
}

async function setView(view) {
  const name = VIEWS.includes(view) ? view : 'collapsed';
  currentView = name;
  shell.dataset.view = name;
  const generation = ++viewGeneration;
  const size = viewSize(name);
  // Each rejection is ignored on its own: a refused resizable flag still sets the size.
  await appWindow.setResizable(size.resizable).catch(ignore);
  if (generation !== viewGeneration) return;
  await appWindow.setSize(new LogicalSize(size.width, size.height)).catch(ignore);
}

function expandedViewForQuery() {
  return fieldQuery().length >= SEARCH_MINIMUM ? 'results' : 'query';
}

// --- detail -------------------------------------------------------------------------------

function kindOf(result) {
  const label = trimmed(result.typeLabel);
  return label !== '' ? label : trimmed(result.type);
}

function nameOf(result) {
  const name = trimmed(result.name);
  return name !== '' ? name : UNNAMED;
}

function showPlaceholder() {
  detailPlaceholder.hidden = false;
  detailContent.hidden = true;
}

function clearSelection() {
  selectedIndex = -1;
  showPlaceholder();
}

function pairs(value) {
  return list(value, FACT_LIMIT)
    .map((entry) => {
      const fact = record(entry);
      return { label: trimmed(fact.label), value: trimmed(fact.value) };
    })
    .filter((fact) => fact.label !== '' && fact.value !== '');
}

function pairElements(facts) {
  return facts.map((fact) => {
    const row = document.createElement('div');
    const term = document.createElement('dt');
    const value = document.createElement('dd');
    term.textContent = fact.label;
    value.textContent = fact.value;
    row.append(term, value);
    return row;
  });
}

function markEntries() {
  resultList.querySelectorAll('[role="option"]').forEach((entry) => {
    const selected = Number(entry.dataset.index) === selectedIndex;
    entry.setAttribute('aria-selected', selected ? 'true' : 'false');
    entry.classList.toggle('is-selected', selected);
  });
}

function selectResult(index, scroll) {
  if (currentResults.length === 0) {
    clearSelection();
    return;
  }
  const clamped = Math.min(currentResults.length - 1, Math.max(0, index));
  const result = record(currentResults[clamped]);

  const subtitle = trimmed(result.subtitle);
  const description = trimmed(result.description);
  const badges = list(result.badges, BADGE_LIMIT)
    .map(trimmed)
    .filter((badge) => badge !== '');
  const facts = pairs(result.facts);
  const offers = pairs(result.offers);
  const url = trimmed(result.url);

  selectedIndex = clamped;
  markEntries();
  if (scroll) {
    const entry = resultList.querySelector(`[data-index="${clamped}"]`);
    if (entry) entry.scrollIntoView({ block: 'nearest' });
  }

  detailType.textContent = kindOf(result);
  detailName.textContent = nameOf(result);
  detailSubtitle.textContent = subtitle;
  detailSubtitle.hidden = subtitle === '';
  detailDescription.textContent = description;
  detailDescription.hidden = description === '';
  detailBadges.replaceChildren(
    ...badges.map((badge) => {
      const span = document.createElement('span');
      span.textContent = badge;
      return span;
    }),
  );
  detailBadges.hidden = badges.length === 0;
  detailFacts.replaceChildren(...pairElements(facts));
  detailOfferList.replaceChildren(...pairElements(offers));
  detailOffers.hidden = offers.length === 0;
  openButton.disabled = url === '';
  openButton.dataset.url = url;

  detailPlaceholder.hidden = true;
  detailContent.hidden = false;
  setView('detail');
}

// --- rendering a state --------------------------------------------------------------------

function statusOf(error, loading, count) {
  if (error !== '') return ['error', 'FEHLER'];
  if (loading) return ['loading', 'SUCHE...'];
  if (count > 0) return ['results', 'BEREIT'];
  return ['idle', 'BEREIT'];
}

function emptyTextOf(error, loading, count) {
  if (error !== '') return error;
  if (loading) return 'Datenbank wird durchsucht...';
  if (fieldQuery().length < SEARCH_MINIMUM) return 'Suchbegriff eingeben.';
  if (count === 0) return 'Keine passenden Einträge gefunden.';
  return null;
}

function entryFor(result, index) {
  const entry = document.createElement('button');
  entry.type = 'button';
  entry.setAttribute('role', 'option');
  entry.setAttribute('aria-selected', 'false');
  entry.dataset.index = String(index);
  const kind = document.createElement('span');
  kind.textContent = kindOf(result);
  const name = document.createElement('strong');
  name.textContent = nameOf(result);
  const subtitle = document.createElement('small');
  subtitle.textContent = trimmed(result.subtitle);
  subtitle.hidden = subtitle.textContent === '';
  entry.append(kind, name, subtitle);
  return entry;
}

// Renders a search state; `payload` may be absent (no state at all). Everything is computed
// before the page is touched, so a malformed state leaves the previous rendering.
function renderState(payload) {
  const state = record(payload);
  const stateQuery = preparedQuery(state.query);
  const query = fieldQuery();
  if (stateQuery !== '' && query !== '' && stateQuery !== query) return;

  const results = list(state.results, RESULT_LIMIT);
  const error = trimmed(state.error);
  const loading = state.loading === true;
  const [status, label] = statusOf(error, loading, results.length);
  const entries = results.map((result, index) => entryFor(record(result), index));
  const emptyText = emptyTextOf(error, loading, results.length);

  currentResults = results;
  shell.dataset.state = status;
  stateLabel.textContent = label;
  countLabel.textContent = String(results.length);
  resultList.replaceChildren(...entries);
  resultList.hidden = results.length === 0;
  if (emptyText !== null) emptyMessage.textContent = emptyText;
  emptyMessage.hidden = results.length > 0;
  clearSelection();
  if (currentView !== 'collapsed') setView(expandedViewForQuery());
}

// --- searching ----------------------------------------------------------------------------

function sendSearch(query) {
  invoke('request_command_search', { query }).catch((reason) =>
    renderState({ query, error: rejectionText(reason, SEARCH_FAILED), results: [] }),
  );
}

function scheduleSearch(forced) {
  clearTimeout(searchTimer);
  searchTimer = null;
  const query = fieldQuery();
  clearSelection();
  if (currentView !== 'collapsed') setView(query.length >= SEARCH_MINIMUM ? 'results' : 'query');
  if (forced || query.length < SEARCH_MINIMUM) {
    sendSearch(query);
  } else {
    searchTimer = setTimeout(() => {
      searchTimer = null;
      sendSearch(query);
    }, SEARCH_DELAY_MS);
  }
}

function onQueryKey(event) {
  switch (event.key) {
    case 'ArrowDown':
      event.preventDefault();
      selectResult(selectedIndex + 1, true);
      break;
    case 'ArrowUp':
      event.preventDefault();
      selectResult(selectedIndex <= 0 ? currentResults.length - 1 : selectedIndex - 1, true);
      break;
    case 'Enter':
      event.preventDefault();
      if (currentResults.length === 0) scheduleSearch(true);
      else selectResult(selectedIndex < 0 ? 0 : selectedIndex, true);
      break;
    case 'Escape':
      event.preventDefault();
      if (currentView === 'detail') {
        clearSelection();
        markEntries();
        setView('results');
      } else if (currentView === 'results') {
        queryField.value = '';
        scheduleSearch(true);
        setView('query');
      } else {
        setView('collapsed');
      }
      break;
    default:
      break;
  }
}

function focusQueryLater() {
  setTimeout(() => queryField.focus(), 0);
}

function openLauncher() {
  if (selectedIndex >= 0 && selectedIndex < currentResults.length) setView('detail');
  else setView(expandedViewForQuery());
  focusQueryLater();
}

function openDetailPage() {
  const url = openButton.dataset.url ?? '';
  if (url === '') return;
  invoke('open_main_resource', { url }).catch((reason) =>
    renderState({
      query: queryField.value,
      error: rejectionText(reason, OPEN_FAILED),
      results: currentResults,
    }),
  );
}

// --- start --------------------------------------------------------------------------------

queryField.addEventListener('input', () => scheduleSearch(false));
queryField.addEventListener('keydown', onQueryKey);
resultList.addEventListener('click', (event) => {
  const entry = event.target instanceof Element ? event.target.closest('[role="option"]') : null;
  if (entry && resultList.contains(entry)) selectResult(Number(entry.dataset.index), false);
});
launcher.addEventListener('click', openLauncher);
collapseButton.addEventListener('click', () => setView('collapsed'));
openButton.addEventListener('click', openDetailPage);

appWindow
  .onFocusChanged(({ payload: focused }) => {
    if (focused && currentView !== 'collapsed') focusQueryLater();
  })
  .catch(ignore);

startOverlayFrame({
  appWindow,
  dragRegionId: 'search-overlay-drag-region',
  closeButtonId: 'search-overlay-close',
  closeCommand: 'set_search_overlay_visible',
  storageKey: 'tqh-search-overlay-position-v1',
  margins: { right: 72, bottom: 48, left: 144, top: 72 },
  stateEvent: 'tqh://search-state',
  render: renderState,
  renderWithoutListener: () => renderState(undefined),
  beforeListen: () => setView('collapsed'),
});
