// The page API injected into every page before its own scripts: IPC invoke and events. The
// transport lives in a script world of its own; calls, answers and events cross to it as DOM
// events carrying JSON text.
'use strict';

if (!window.__HARROWDECK__) {
  const CALL = 'harrowdeck:ipc-call';
  const ANSWER = 'harrowdeck:ipc-answer';
  const EVENT = 'harrowdeck:ipc-event';

  const pending = new Map();
  const handlers = new Map(); // event name -> Map(listener id -> callback)
  const early = new Map(); // listener id -> payloads sent to it before its listen call was answered
  let nextCall = 1;
  // Only a window's top document has the transport.
  const available = window.top === window;

  const parse = (text) => {
    try {
      return { ok: true, value: JSON.parse(text) };
    } catch (error) {
      return { ok: false, value: text };
    }
  };

  const call = (callback, event, id, payload) => {
    try {
      callback({ event, id, payload });
    } catch (error) {
      console.error(error);
    }
  };

  // {"id":1,"ok":true,"value":<JSON>}
  window.addEventListener(ANSWER, (message) => {
    if (typeof message.detail !== 'string') return;
    const answer = parse(message.detail).value;
    const waiting = answer && pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    (answer.ok ? waiting.resolve : waiting.reject)(answer.value);
  });

  // {"event":"name","listener":0,"payload":<JSON>}; listener 0: every listener of the event.
  window.addEventListener(EVENT, (message) => {
    if (typeof message.detail !== 'string') return;
    const delivery = parse(message.detail);
    if (!delivery.ok || !delivery.value || typeof delivery.value.event !== 'string') return;
    const { event, listener, payload } = delivery.value;
    const listeners = handlers.get(event);
    if (listener) {
      const callback = listeners && listeners.get(listener);
      if (callback) call(callback, event, listener, payload);
      else early.set(listener, [...(early.get(listener) || []), payload]);
      return;
    }
    if (!listeners) return;
    for (const [id, callback] of [...listeners]) call(callback, event, id, payload);
  });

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
      if (!available) {
        reject('IPC is not available in this page');
        return;
      }
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      window.dispatchEvent(new CustomEvent(CALL, { detail: JSON.stringify({ id, command, args: text, raw }) }));
    });
  }

  async function listen(event, callback) {
    if (typeof callback !== 'function') throw new TypeError('listen needs a callback');
    const id = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: 0 });
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, callback);
    const sent = early.get(id);
    early.delete(id);
    for (const payload of sent || []) call(callback, event, id, payload);
    return () => unlisten(event, id);
  }

  function unlisten(event, id) {
    const listeners = handlers.get(event);
    if (listeners) listeners.delete(id);
    return invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  }

  async function once(event, callback) {
    let stop = null;
    let fired = false;
    stop = await listen(event, (message) => {
      if (fired) return;
      fired = true;
      if (stop) stop();
      callback(message);
    });
    // A kept event may have arrived while the listener was being installed.
    if (fired) stop();
    return stop;
  }

  // The facilities' bindings add their groups to this object; the framework freezes it
  // once they have run, before any script of the page.
  const api = {
    invoke,
    event: Object.freeze({
      listen,
      once,
      unlisten,
      emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
      emitTo: (target, event, payload) => invoke('plugin:event|emit_to', { target, event, payload }),
    }),
    currentWindowLabel: () => window.__HARROWDECK_WINDOW_LABEL__ || null,
  };
  Object.defineProperty(window, '__HARROWDECK__', { value: api, enumerable: false, configurable: false, writable: false });
}
