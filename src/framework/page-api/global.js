// The page API injected into every page before its own scripts: IPC invoke and events.
// Wrapped, together with the engine's channel client, in one function scope by the build.
'use strict';

if (!window.__HARROWDECK__) {
  const pending = new Map();
  const handlers = new Map(); // event name -> Map(listener id -> callback)
  const queue = [];
  let nextCall = 1;
  let bridge = null;

  const transport = () => (typeof qt !== 'undefined' && qt && qt.webChannelTransport) || null;

  function send(call) {
    bridge.invoke(call.id, call.command, call.args, call.raw);
  }

  function answered(answer) {
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    let value;
    try {
      value = JSON.parse(answer.value);
    } catch (error) {
      value = answer.value;
    }
    (answer.ok ? call.resolve : call.reject)(value);
  }

  function delivered(event, payloadText) {
    const listeners = handlers.get(event);
    if (!listeners) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (error) {
      return;
    }
    for (const [id, callback] of [...listeners]) {
      try {
        callback({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  function invoke(command, args = {}) {
    return new Promise((resolve, reject) => {
      if (typeof command !== 'string') {
        reject('command must be a string');
        return;
      }
      const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      let text = '';
      if (!raw) {
        try {
          text = JSON.stringify(args === undefined ? {} : args);
        } catch (error) {
          reject(String(error));
          return;
        }
      }
      if (!bridge && !transport()) {
        reject('IPC is not available in this page');
        return;
      }
      const call = { id: nextCall++, command, args: text, raw };
      pending.set(call.id, { resolve, reject });
      if (bridge) send(call);
      else queue.push(call);
    });
  }

  async function listen(event, callback) {
    if (typeof callback !== 'function') throw new TypeError('listen needs a callback');
    const id = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: 0 });
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, callback);
    return () => unlisten(event, id);
  }

  function unlisten(event, id) {
    const listeners = handlers.get(event);
    if (listeners) listeners.delete(id);
    return invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  }

  async function once(event, callback) {
    const stop = await listen(event, (message) => {
      stop();
      callback(message);
    });
    return stop;
  }

  const api = Object.freeze({
    invoke,
    event: Object.freeze({
      listen,
      once,
      unlisten,
      emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
      emitTo: (target, event, payload) => invoke('plugin:event|emit_to', { target, event, payload }),
    }),
    currentWindowLabel: () => window.__HARROWDECK_WINDOW_LABEL__ || null,
  });
  Object.defineProperty(window, '__HARROWDECK__', { value: api, enumerable: false, configurable: false, writable: false });

  const channel = transport();
  if (channel) {
    new QWebChannel(channel, (webChannel) => {
      bridge = webChannel.objects.harrowdeck;
      bridge.answered.connect(answered);
      bridge.eventDelivered.connect(delivered);
      for (const call of queue.splice(0)) send(call);
    });
  }
}
