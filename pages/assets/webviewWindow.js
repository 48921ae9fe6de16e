// The page-API module: windows, monitors, events, application queries, updater and
// process restart, on top of the global page API that every page receives.

function core() {
  const api = window.__HARROWDECK__;
  if (!api) throw new Error('the page API is not available in this page');
  return api;
}

export function invoke(command, args = {}) {
  return core().invoke(command, args);
}

export class LogicalSize {
  constructor(width, height) {
    this.type = 'Logical';
    this.width = width;
    this.height = height;
  }
}

export class PhysicalSize {
  constructor(width, height) {
    this.type = 'Physical';
    this.width = width;
    this.height = height;
  }
}

export class LogicalPosition {
  constructor(x, y) {
    this.type = 'Logical';
    this.x = x;
    this.y = y;
  }
}

export class PhysicalPosition {
  constructor(x, y) {
    this.type = 'Physical';
    this.x = x;
    this.y = y;
  }
}

export function listen(event, handler) {
  return core().event.listen(event, handler);
}

export function once(event, handler) {
  return core().event.once(event, handler);
}

export function emit(event, payload) {
  return core().event.emit(event, payload);
}

export function emitTo(target, event, payload) {
  return core().event.emitTo(target, event, payload);
}

function monitorFrom(raw) {
  if (!raw) return null;
  return {
    name: raw.name,
    position: new PhysicalPosition(raw.position.x, raw.position.y),
    size: new PhysicalSize(raw.size.width, raw.size.height),
    workArea: {
      position: new PhysicalPosition(raw.workArea.position.x, raw.workArea.position.y),
      size: new PhysicalSize(raw.workArea.size.width, raw.workArea.size.height),
    },
    scaleFactor: raw.scaleFactor,
  };
}

export async function availableMonitors() {
  return (await invoke('plugin:window|available_monitors')).map(monitorFrom);
}

export async function primaryMonitor() {
  return monitorFrom(await invoke('plugin:window|primary_monitor'));
}

export async function currentMonitor() {
  return monitorFrom(await invoke('plugin:window|current_monitor'));
}

export class Window {
  constructor(label) {
    this.label = label;
  }

  command(name, args = {}) {
    return invoke(`plugin:window|${name}`, { label: this.label, ...args });
  }

  show() {
    return this.command('show');
  }

  hide() {
    return this.command('hide');
  }

  setFocus() {
    return this.command('set_focus');
  }

  setPosition(position) {
    return this.command('set_position', { value: { type: position.type, x: position.x, y: position.y } });
  }

  setSize(size) {
    return this.command('set_size', { value: { type: size.type, width: size.width, height: size.height } });
  }

  setResizable(resizable) {
    return this.command('set_resizable', { value: resizable });
  }

  startDragging() {
    return this.command('start_dragging');
  }

  async outerPosition() {
    const p = await this.command('outer_position');
    return new PhysicalPosition(p.x, p.y);
  }

  async innerSize() {
    const s = await this.command('inner_size');
    return new PhysicalSize(s.width, s.height);
  }

  scaleFactor() {
    return this.command('scale_factor');
  }

  isVisible() {
    return this.command('is_visible');
  }

  // The window's moved event: its outer position in physical pixels.
  onMoved(handler) {
    return listen('harrowdeck://moved', (message) =>
      handler({ ...message, payload: new PhysicalPosition(message.payload.x, message.payload.y) }),
    );
  }

  async onFocusChanged(handler) {
    const stopFocus = await listen('harrowdeck://focus', (message) => handler({ ...message, payload: true }));
    const stopBlur = await listen('harrowdeck://blur', (message) => handler({ ...message, payload: false }));
    return () => {
      stopFocus();
      stopBlur();
    };
  }

  listen(event, handler) {
    return listen(event, handler);
  }

  emit(event, payload) {
    return emit(event, payload);
  }
}

export function getCurrentWindow() {
  return new Window(core().currentWindowLabel());
}

export const getCurrentWebviewWindow = getCurrentWindow;

export function getVersion() {
  return invoke('plugin:app|version');
}

export function getName() {
  return invoke('plugin:app|name');
}

export function getIdentifier() {
  return invoke('plugin:app|identifier');
}

// Updates offered by the update endpoint. Progress arrives as events of the form
// { event: 'Started', data: { contentLength } } | { event: 'Progress', data: { chunkLength } }
// | { event: 'Finished' }.
export class Update {
  constructor(metadata) {
    Object.assign(this, metadata);
  }

  async withProgress(command, onEvent) {
    const stop = onEvent ? await listen('harrowdeck://update-progress', (message) => onEvent(message.payload)) : null;
    try {
      return await invoke(`plugin:updater|${command}`, { rid: this.rid });
    } finally {
      if (stop) stop();
    }
  }

  download(onEvent) {
    return this.withProgress('download', onEvent);
  }

  install() {
    return invoke('plugin:updater|install', { rid: this.rid });
  }

  downloadAndInstall(onEvent) {
    return this.withProgress('download_and_install', onEvent);
  }
}

export async function check(options = {}) {
  const metadata = await invoke('plugin:updater|check', options);
  return metadata ? new Update(metadata) : null;
}

export function relaunch() {
  return invoke('plugin:process|restart');
}
