// The update window: checks the release channel shortly after start and whenever it is
// asked to, shows the result and, on request, downloads, verifies and installs the new
// version. An automatic check that finds nothing or fails leaves the window hidden.

import { check, getCurrentWindow, getVersion, invoke, listen, relaunch } from './webviewWindow.js';

const CHECK_TIMEOUT_MS = 15000;
const AUTOMATIC_CHECK_DELAY_MS = 1200;
const TRIGGER_GAP_MS = 250;
const NOTES_LIMIT = 2400;
const NOTES_PARAGRAPHS = 5;
const ERROR_LIMIT = 300;
const INSTALL_ERROR_LIMIT = 240;

function ignore() {}

const $ = (id) => document.getElementById(id);

const appWindow = getCurrentWindow();
const shell = document.querySelector('.update-shell');
const dragRegion = $('update-drag-region');
const statusLabel = $('update-status');
const closeButton = $('update-close');
const title = $('update-title');
const summary = $('update-summary');
const currentVersion = $('update-current-version');
const newVersion = $('update-new-version');
const notes = $('update-notes');
const progress = $('update-progress');
const progressLabel = $('update-progress-label');
const progressValue = $('update-progress-value');
const progressBar = $('update-progress-bar');
const feedback = $('update-feedback');
const laterButton = $('update-later');
const browserButton = $('update-browser');
const installButton = $('update-install');

// The document shows the `checking` state and the controls' first texts; they are written
// there only and read once here, before anything changes them.
const NO_VERSION = currentVersion.textContent;
const INSTALL_TEXT = installButton.textContent;
const LATER_TEXT = laterButton.textContent;
const PREPARING_TEXT = progressLabel.textContent;
const NO_PROGRESS_TEXT = progressValue.textContent;

const TEXTS = {
  checking: {
    status: statusLabel.textContent,
    title: title.textContent,
    summary: summary.textContent,
  },
  available: {
    status: 'VERFÜGBAR',
    title: 'Neue Version verfügbar',
    summary: 'Das Update kann direkt geladen und sicher installiert werden.',
    feedback: 'Das Torvane Harrowdeck wird während der Installation kurz geschlossen.',
  },
  current: {
    status: 'AKTUELL',
    title: 'Client ist aktuell',
    summary: 'Es ist keine neuere Version des Torvane Harrowdeck verfügbar.',
    feedback: 'Die automatische Prüfung erfolgt bei jedem Programmstart.',
  },
  error: {
    status: 'FEHLER',
    title: 'Updateprüfung nicht möglich',
    summary: 'Der Releasekanal konnte gerade nicht erreicht oder verifiziert werden.',
  },
  installing: {
    status: 'DOWNLOAD',
    title: 'Update wird installiert',
    summary: 'Die Signatur wird geprüft, bevor Windows die neue Version übernimmt.',
    feedback: 'Bitte das Programm nicht beenden.',
  },
};

let pendingUpdate = null;
let checkRunning = false;
let installRunning = false;
let rerunPending = false;
let lastManualTrigger = 0;
let installedVersionText = NO_VERSION;

// The text of a failure: its message, else the failure itself, else a fixed text.
function failureText(error) {
  if (error && typeof error.message === 'string' && error.message !== '') return error.message;
  if (error !== undefined && error !== null && String(error) !== '') return String(error);
  return 'Unbekannter Fehler';
}

function shapeReleaseNotes(text) {
  const normalized = String(text ?? '')
    .trim()
    .replace(/\r\n?/g, '\n')
    .slice(0, NOTES_LIMIT);
  if (normalized === '') {
    notes.replaceChildren();
    notes.hidden = true;
    return;
  }
  const paragraphs = normalized
    .split(/\n{2,}/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
    .slice(0, NOTES_PARAGRAPHS)
    .map((piece) => {
      const paragraph = document.createElement('p');
      paragraph.textContent = piece;
      return paragraph;
    });
  notes.replaceChildren(...paragraphs);
  notes.hidden = paragraphs.length === 0;
}

function hideProgress() {
  progress.hidden = true;
}

function showState(state, detail = {}) {
  const texts = TEXTS[state];
  shell.dataset.state = state;
  statusLabel.textContent = texts.status;
  title.textContent = texts.title;
  summary.textContent = texts.summary;
  switch (state) {
    case 'checking':
      feedback.textContent = detail.manual ? 'Manuelle Prüfung läuft …' : '';
      currentVersion.textContent = installedVersionText;
      newVersion.textContent = NO_VERSION;
      shapeReleaseNotes('');
      hideProgress();
      browserButton.hidden = true;
      installButton.disabled = true;
      installButton.textContent = INSTALL_TEXT;
      laterButton.textContent = LATER_TEXT;
      break;
    case 'available':
      feedback.textContent = texts.feedback;
      currentVersion.textContent = detail.update.currentVersion || installedVersionText;
      newVersion.textContent = detail.update.version;
      shapeReleaseNotes(detail.update.body);
      hideProgress();
      browserButton.hidden = true;
      installButton.disabled = false;
      installButton.textContent = INSTALL_TEXT;
      laterButton.disabled = false;
      break;
    case 'current':
      feedback.textContent = texts.feedback;
      currentVersion.textContent = installedVersionText;
      newVersion.textContent = installedVersionText;
      shapeReleaseNotes('');
      hideProgress();
      browserButton.hidden = true;
      installButton.disabled = true;
      installButton.textContent = 'Kein Update';
      laterButton.textContent = 'Schließen';
      break;
    case 'error':
      feedback.textContent = failureText(detail.error).slice(0, ERROR_LIMIT);
      currentVersion.textContent = installedVersionText;
      newVersion.textContent = NO_VERSION;
      shapeReleaseNotes('');
      hideProgress();
      browserButton.hidden = false;
      installButton.disabled = false;
      installButton.textContent = 'Erneut prüfen';
      laterButton.textContent = LATER_TEXT;
      break;
    case 'installing':
      feedback.textContent = texts.feedback;
      progress.hidden = false;
      progressLabel.textContent = PREPARING_TEXT;
      progressValue.textContent = NO_PROGRESS_TEXT;
      progressBar.value = 0;
      browserButton.hidden = true;
      installButton.disabled = true;
      laterButton.disabled = true;
      break;
    default:
      break;
  }
}

async function showAndFocus() {
  await appWindow.show();
  await appWindow.setFocus();
}

function hideWindow() {
  return appWindow.hide().catch(ignore);
}

async function runUpdateCheck(manual) {
  if (installRunning) return;
  if (checkRunning) {
    if (manual) rerunPending = true;
    return;
  }
  checkRunning = true;
  pendingUpdate = null;
  showState('checking', { manual });
  try {
    let shown = true;
    if (manual) {
      try {
        await showAndFocus();
      } catch (error) {
        shown = false;
      }
    }
    if (shown) {
      try {
        installedVersionText = await getVersion();
        currentVersion.textContent = installedVersionText;
        const update = await check({ timeout: CHECK_TIMEOUT_MS });
        if (!update) {
          if (manual) showState('current');
          else await hideWindow();
        } else {
          pendingUpdate = update;
          showState('available', { update });
          await showAndFocus();
        }
      } catch (error) {
        if (manual) {
          showState('error', { error });
          await showAndFocus().catch(ignore);
        } else {
          console.warn('Automatische Updateprüfung fehlgeschlagen.', error);
          await hideWindow();
        }
      }
    }
  } finally {
    checkRunning = false;
    if (rerunPending && !installRunning) {
      rerunPending = false;
      setTimeout(() => runUpdateCheck(true), 0);
    }
  }
}

function requestManualCheck() {
  const now = Date.now();
  if (now - lastManualTrigger < TRIGGER_GAP_MS) return;
  lastManualTrigger = now;
  runUpdateCheck(true);
}

// Focus and visibility start a check only while no update is pending, so the click that
// focuses the window on "Jetzt aktualisieren" installs instead of checking again.
function requestCheckOnAttention() {
  if (pendingUpdate) return;
  requestManualCheck();
}

function renderProgress(received, total) {
  const known = Number.isFinite(total) && total > 0;
  const percent = known ? Math.min(100, Math.max(0, Math.round((received / total) * 100))) : 0;
  progressBar.removeAttribute('value');
  progressValue.textContent = known ? `${percent} %` : '…';
  if (known) progressBar.value = percent;
}

async function startInstall() {
  if (installRunning) return;
  if (!pendingUpdate) {
    runUpdateCheck(true);
    return;
  }
  installRunning = true;
  showState('installing');
  let received = 0;
  let total = null;
  try {
    await pendingUpdate.downloadAndInstall((event) => {
      const data = (event && event.data) || {};
      switch (event && event.event) {
        case 'Started': {
          const length = data.contentLength;
          total = typeof length === 'number' && !Number.isNaN(length) && length !== 0 ? length : null;
          received = 0;
          progressLabel.textContent = 'Update wird heruntergeladen';
          renderProgress(received, total);
          break;
        }
        case 'Progress':
          received += typeof data.chunkLength === 'number' && !Number.isNaN(data.chunkLength) ? data.chunkLength : 0;
          renderProgress(received, total);
          break;
        case 'Finished':
          progressLabel.textContent = 'Download abgeschlossen';
          progressValue.textContent = '100 %';
          progressBar.value = 100;
          feedback.textContent = 'Installation abgeschlossen. Der Client wird neu gestartet.';
          break;
        default:
          break;
      }
    });
    await relaunch();
  } catch (error) {
    installRunning = false;
    pendingUpdate = null;
    showState('error', { error });
    const text = error && error.message ? error.message : String(error);
    feedback.textContent = `Installation fehlgeschlagen: ${text.slice(0, INSTALL_ERROR_LIMIT)}`;
    laterButton.disabled = false;
  }
}

function hideUnlessInstalling() {
  if (!installRunning) hideWindow();
}

dragRegion.addEventListener('pointerdown', (event) => {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest('button')) return;
  appWindow.startDragging().catch(ignore);
});
closeButton.addEventListener('click', hideUnlessInstalling);
laterButton.addEventListener('click', hideUnlessInstalling);
browserButton.addEventListener('click', () => {
  invoke('open_desktop_download').catch((error) => {
    feedback.textContent = `Download konnte nicht geöffnet werden: ${String(error)}`;
  });
});
installButton.addEventListener('click', startInstall);

listen('tqh://check-for-updates', requestManualCheck).catch(ignore);
window.addEventListener('tqh-request-manual-update-check', requestManualCheck);
appWindow
  .onFocusChanged(({ payload }) => {
    if (payload && !document.hidden) requestCheckOnAttention();
  })
  .catch(ignore);
document.addEventListener('visibilitychange', () => {
  if (!document.hidden) requestCheckOnAttention();
});
setTimeout(() => runUpdateCheck(false), AUTOMATIC_CHECK_DELAY_MS);
