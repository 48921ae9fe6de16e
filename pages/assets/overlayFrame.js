// The frame shared by the overlay pages: drag region, close button, saved window position
// and the state listener.
//
// startOverlayFrame(options) -> { appWindow, listening }
//   Runs the start of an overlay page after the page has looked up its own elements and
//   installed its own handlers: installs the drag and close handlers, starts the position
//   restore (not awaited), calls `beforeListen`, then listens to the state event.
//   options:
//     dragRegionId      id of the header that drags the window (main button, not on a button)
//     closeButtonId     id of the close button
//     closeCommand      command invoked with { visible: false } on a click of the close
//                       button; when it is rejected the page hides its own window
//     storageKey        local-storage key of the saved position {"x","y"} (physical pixels)
//     margins           { right, bottom, left, top } of the work-area test, in pixels
//     stateEvent        the event whose payloads are rendered
//     render(payload)   renders one state; an exception is caught and logged, so a render
//                       that computes everything before it changes the page keeps the last one
//     renderWithoutListener()  renders once when the state event cannot be listened to
//     beforeListen(appWindow)  optional, runs after the restore has started and before listening
//     appWindow         optional, the page's window (default: the current window)
//   appWindow: the page's window; listening: a promise of true once the listener is
//   registered, false when the registration was refused.
//
// fitsSomeWorkArea(point, monitors, margins) -> boolean
//   The work-area test: true when `point` ({x, y}) lies, by the margins, inside the work
//   area of at least one monitor of `monitors` (as the monitor list reports them).

import { availableMonitors, getCurrentWindow, invoke, listen, PhysicalPosition } from './webviewWindow.js';

const SAVE_DELAY_MS = 120;

function ignore() {}

export function fitsSomeWorkArea(point, monitors, margins) {
  return monitors.some((monitor) => {
    const { x: left, y: top } = monitor.workArea.position;
    const { width, height } = monitor.workArea.size;
    return (
      point.x < left + width - margins.right &&
      point.y < top + height - margins.bottom &&
      point.x + margins.left > left &&
      point.y + margins.top > top
    );
  });
}

function isSavedPoint(value) {
  return (
    value !== null &&
    typeof value === 'object' &&
    typeof value.x === 'number' &&
    typeof value.y === 'number' &&
    Number.isFinite(value.x) &&
    Number.isFinite(value.y)
  );
}

// The saved position, parsed; undefined when the storage cannot be read. A stored text that
// is no JSON is removed (and gives undefined).
function readSavedPosition(storageKey) {
  let text;
  try {
    text = localStorage.getItem(storageKey);
  } catch {
    return undefined;
  }
  try {
    return JSON.parse(text === null || text === '' ? 'null' : text);
  } catch {
    try {
      localStorage.removeItem(storageKey);
    } catch {
      // The storage refused; the next load tries again.
    }
    return undefined;
  }
}

// Only a stored text that is no JSON is removed: a monitor query or a move that fails for a
// moment leaves the saved position for the next load.
async function restorePosition(appWindow, storageKey, margins) {
  const saved = readSavedPosition(storageKey);
  if (saved === undefined) return;
  try {
    const monitors = await availableMonitors();
    if (isSavedPoint(saved) && fitsSomeWorkArea(saved, monitors, margins)) {
      await appWindow.setPosition(new PhysicalPosition(saved.x, saved.y));
    }
  } catch {
    // Not applied; the window stays where it is.
  }
}

function watchMoves(appWindow, storageKey) {
  let timer = null;
  return appWindow
    .onMoved(({ payload }) => {
      clearTimeout(timer);
      const position = { x: payload.x, y: payload.y };
      timer = setTimeout(() => {
        timer = null;
        try {
          localStorage.setItem(storageKey, JSON.stringify(position));
        } catch {
          // A full or refused storage keeps the previous position.
        }
      }, SAVE_DELAY_MS);
    })
    .catch(ignore);
}

function installDrag(appWindow, dragRegion) {
  dragRegion.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest('button')) return;
    appWindow.startDragging().catch(ignore);
  });
}

function installClose(appWindow, closeButton, closeCommand) {
  closeButton.addEventListener('click', () => {
    invoke(closeCommand, { visible: false }).catch(() => appWindow.hide().catch(ignore));
  });
}

function guarded(render) {
  return (payload) => {
    try {
      render(payload);
    } catch (error) {
      console.error(error);
    }
  };
}

export function startOverlayFrame(options) {
  const appWindow = options.appWindow ?? getCurrentWindow();
  const dragRegion = document.getElementById(options.dragRegionId);
  const closeButton = document.getElementById(options.closeButtonId);

  if (dragRegion) installDrag(appWindow, dragRegion);
  if (closeButton) installClose(appWindow, closeButton, options.closeCommand);

  restorePosition(appWindow, options.storageKey, options.margins).then(() =>
    watchMoves(appWindow, options.storageKey),
  );

  if (options.beforeListen) options.beforeListen(appWindow);

  const render = guarded(options.render);
  const listening = listen(options.stateEvent, (message) => render(message.payload)).then(
    () => true,
    () => {
      guarded(options.renderWithoutListener)();
      return false;
    },
  );
  return { appWindow, listening };
}
