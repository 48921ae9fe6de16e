// The route overlay: the active route with its time, fuel and the legs still ahead.

import { startOverlayFrame } from './overlayFrame.js';

const MAX_LEGS = 5;
const NO_VALUE = '–';
// Number formats load the locale's data into the page; made on first use, since the overlay at
// rest shows no figure.
const fuelFormats = new Map();

function fuelFormat(digits) {
  let format = fuelFormats.get(digits);
  if (format === undefined) {
    format = new Intl.NumberFormat('de-DE', { minimumFractionDigits: 0, maximumFractionDigits: digits });
    fuelFormats.set(digits, format);
  }
  return format;
}

const shell = document.querySelector('.route-overlay-shell');
const stateLabel = document.getElementById('route-overlay-state');
const name = document.getElementById('route-overlay-name');
const title = document.getElementById('route-overlay-title');
const meta = document.getElementById('route-overlay-meta');
const metrics = document.getElementById('route-overlay-metrics');
const time = document.getElementById('route-overlay-time');
const fuel = document.getElementById('route-overlay-fuel');
const remaining = document.getElementById('route-overlay-remaining');
const legList = document.getElementById('route-overlay-legs');
const emptyNote = document.getElementById('route-overlay-empty');

// A finite number not below zero, or null. Negative zero reads as zero.
function readNumber(value) {
  if (value === null || value === undefined) return null;
  const number = Number(value);
  return Number.isFinite(number) && number >= 0 ? number + 0 : null;
}

function twoDigits(value) {
  return String(value).padStart(2, '0');
}

export function formatRouteTime(value) {
  const total = readNumber(value);
  if (total === null) return NO_VALUE;
  if (total < 60) return `${Math.round(total)} s`;
  let hours = Math.floor(total / 3600);
  let minutes = Math.floor((total - hours * 3600) / 60);
  let seconds = Math.round(total - hours * 3600 - minutes * 60);
  // Rounding can give 60 seconds; they count as the next minute.
  if (seconds === 60) {
    seconds = 0;
    minutes += 1;
    if (minutes === 60) {
      minutes = 0;
      hours += 1;
    }
  }
  if (hours > 0) return `${hours}:${twoDigits(minutes)}:${twoDigits(seconds)} h`;
  return `${minutes}:${twoDigits(seconds)} min`;
}

export function formatRouteFuel(value) {
  const amount = readNumber(value);
  if (amount === null) return NO_VALUE;
  return `${fuelFormat(amount < 1 ? 3 : 2).format(amount)} SCU`;
}

function nonEmptyText(value) {
  return typeof value === 'string' && value !== '' ? value : '';
}

function legView(element, index) {
  const leg = element !== null && typeof element === 'object' ? element : {};
  const figures = [
    formatRouteTime(leg.durationSeconds),
    formatRouteFuel(leg.fuelUsed),
    leg.refuelsAtEnd === true ? 'TANKSTOPP' : '',
  ].filter((part) => part !== '' && part !== NO_VALUE);
  return {
    state: leg.current === true || index === 0 ? 'current' : 'pending',
    label: nonEmptyText(leg.label) || 'ETAPPE',
    places: `${nonEmptyText(leg.from) || NO_VALUE} → ${nonEmptyText(leg.to) || NO_VALUE}`,
    figures: figures.join(' · '),
  };
}

function routeView(payload) {
  const p = payload !== null && typeof payload === 'object' ? payload : {};
  const active = p.active === true;
  const legs = Array.isArray(p.legs) ? p.legs : [];
  const shownLegs = legs
    .filter((leg) => leg === null || typeof leg !== 'object' || leg.completed !== true)
    .slice(0, MAX_LEGS)
    .map(legView);
  const owner = nonEmptyText(p.owner);
  let state = 'inactive';
  if (active) state = p.tankSufficient === false ? 'warning' : 'active';
  let label = 'BEREITSCHAFT';
  if (active) label = p.shared === true ? 'GETEILT' : 'PRIVAT';
  return {
    state,
    label,
    name: nonEmptyText(p.name) || 'KEINE AKTIVE ROUTE',
    title: nonEmptyText(p.title) || 'Route in den Navigationskarten auswählen',
    meta: [nonEmptyText(p.vehicle), owner ? `von ${owner}` : ''].filter((part) => part !== '').join(' · '),
    time: formatRouteTime(p.totalSeconds ?? p.cycleSeconds),
    fuel: formatRouteFuel(p.fuelUsed),
    remaining: formatRouteFuel(p.remainingFuel),
    warning: p.tankSufficient === false,
    legs: shownLegs,
    active,
  };
}

function legItem(leg) {
  const item = document.createElement('li');
  item.dataset.state = leg.state;
  const label = document.createElement('span');
  label.textContent = leg.label;
  const places = document.createElement('strong');
  places.textContent = leg.places;
  const figures = document.createElement('small');
  figures.textContent = leg.figures;
  item.append(label, places, figures);
  return item;
}

export function renderRouteState(payload) {
  const view = routeView(payload);
  shell.dataset.state = view.state;
  stateLabel.textContent = view.label;
  name.textContent = view.name;
  title.textContent = view.title;
  meta.textContent = view.meta;
  time.textContent = view.time;
  fuel.textContent = view.fuel;
  remaining.textContent = view.remaining;
  remaining.dataset.warning = String(view.warning);
  legList.replaceChildren(...view.legs.map(legItem));
  metrics.hidden = !view.active;
  legList.hidden = !view.active || view.legs.length === 0;
  emptyNote.hidden = view.active;
}

startOverlayFrame({
  dragRegionId: 'route-overlay-drag-region',
  closeButtonId: 'route-overlay-close',
  closeCommand: 'set_route_overlay_visible',
  storageKey: 'tqh-route-overlay-position-v1',
  margins: { right: 48, bottom: 32, left: 96, top: 48 },
  stateEvent: 'tqh://route-state',
  render: renderRouteState,
  renderWithoutListener: () => renderRouteState({}),
});
