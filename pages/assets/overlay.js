// The radio overlay: radio state, operation, radio net and the last message.

import { startOverlayFrame } from './overlayFrame.js';

const KNOWN_STATES = new Set(['ready', 'receive', 'transmit', 'emergency', 'muted']);
const OPERATIONS_HIDDEN = new Set(['KOELVERBUND BEREITSCHAFT', 'KÖLVERBUND BEREITSCHAFT']);
const LABELS_HIDDEN = new Set(['CLIENT BEREIT', 'OPS BEREIT']);
const FONT_SIZE_DEFAULT = 16;
const FONT_SIZE_MIN = 13;
const FONT_SIZE_MAX = 22;
const CHANNEL_COLOR_FALLBACK = '#dff8ff';
const DEFAULT_STATE_LABEL = 'BEREIT';
const DEFAULT_CHANNEL = 'KEIN AKTIVES FUNKNETZ';
const DEFAULT_MESSAGE = 'Keine aktive Einsatzmeldung.';
const NOT_CONNECTED_MESSAGE = 'Der Funkleitstand ist noch nicht mit dem Desktop-Overlay verbunden.';

const shell = document.querySelector('.overlay-shell');
const stateLabel = document.getElementById('overlay-state');
const operation = document.getElementById('overlay-operation');
const channel = document.getElementById('overlay-channel');
const messageSection = document.querySelector('.overlay-shell section');
const messageLabel = document.getElementById('overlay-message-label');
const message = document.getElementById('overlay-message');

// A missing, null, false, zero or empty value gives the empty text.
function textOf(value) {
  return value ? String(value) : '';
}

function normalized(value) {
  return textOf(value)
    .trim()
    .toLocaleUpperCase('de-DE')
    .replace(/[\u00b7/]+/g, ' ')
    .replace(/\s+/g, ' ');
}

function fontSize(value) {
  const number = Number(value);
  const size = Number.isNaN(number) || number === 0 ? FONT_SIZE_DEFAULT : Math.round(number);
  return Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, size));
}

function channelColor(value) {
  const text = textOf(value);
  return text && CSS.supports('color', text) ? text : CHANNEL_COLOR_FALLBACK;
}

// Everything the render sets, computed before any element changes.
function radioView(payload) {
  const p = payload !== null && typeof payload === 'object' ? payload : {};
  const operationText = textOf(p.operation);
  const labelText = textOf(p.messageLabel);
  const operationNormalized = normalized(operationText);
  const labelNormalized = normalized(labelText);
  return {
    state: KNOWN_STATES.has(p.state) ? p.state : 'ready',
    fontSize: fontSize(p.messageFontSize),
    stateLabel: textOf(p.stateLabel) || DEFAULT_STATE_LABEL,
    operationText,
    operationShown: operationNormalized !== '' && !OPERATIONS_HIDDEN.has(operationNormalized),
    channel: textOf(p.channel) || DEFAULT_CHANNEL,
    channelColor: channelColor(p.channelColor),
    labelText,
    labelShown: labelNormalized !== '' && !LABELS_HIDDEN.has(labelNormalized),
    message: textOf(p.message) || DEFAULT_MESSAGE,
  };
}

function renderRadioState(payload) {
  const view = radioView(payload);
  shell.dataset.state = view.state;
  shell.style.setProperty('--overlay-message-font-size', `${view.fontSize}px`);
  stateLabel.textContent = view.stateLabel;
  operation.textContent = view.operationText;
  operation.hidden = !view.operationShown;
  channel.textContent = view.channel;
  channel.style.setProperty('color', view.channelColor);
  messageLabel.textContent = view.labelText;
  messageLabel.hidden = !view.labelShown;
  messageSection.classList.toggle('is-label-free', !view.labelShown);
  message.textContent = view.message;
}

startOverlayFrame({
  dragRegionId: 'overlay-drag-region',
  closeButtonId: 'overlay-close',
  closeCommand: 'set_radio_overlay_visible',
  storageKey: 'tqh-hollfunk-overlay-position-v1',
  margins: { right: 48, bottom: 32, left: 96, top: 48 },
  stateEvent: 'tqh://radio-state',
  render: renderRadioState,
  renderWithoutListener: () => renderRadioState({ state: 'ready', message: NOT_CONNECTED_MESSAGE }),
});
