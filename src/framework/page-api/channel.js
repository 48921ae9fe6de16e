// The page's end of the IPC transport. It runs in a script world of its own, together with
// the engine's channel client, so page scripts never reach the transport. It names the
// document it runs in with an identity no page script can read, passes the page API's calls
// on, and hands the page only what is addressed to this document and its origin. Calls,
// answers and events pass through as JSON text; the native side reads the calls.
'use strict';

if (window.top === window && typeof qt !== 'undefined' && qt && qt.webChannelTransport) {
  const CALL = 'harrowdeck:ipc-call';
  const ANSWER = 'harrowdeck:ipc-answer';
  const EVENT = 'harrowdeck:ipc-event';

  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const documentId = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  // A document keeps its origin for its whole life (a history entry it pushes has the same
  // origin), so it is read once.
  const ownOrigin = window.location.origin;
  const queue = [];
  let bridge = null;

  const toPage = (type) => (document, origin, text) => {
    if (document === documentId && origin === ownOrigin) window.dispatchEvent(new CustomEvent(type, { detail: text }));
  };
  const answer = toPage(ANSWER);

  // An answer ready at once comes back as the call's result, [document, origin, answer].
  const send = (text) =>
    bridge.invoke(documentId, ownOrigin, text, (result) => {
      if (Array.isArray(result) && result.length === 3) answer(...result);
    });

  // The largest call text passed on, in UTF-8 bytes; the largest state record is a few KiB.
  // A larger one is refused here at once: the channel would parse it whole on the client's
  // event loop.
  const CALL_LIMIT = 1 << 20;
  const oversized = (text) => {
    if (text.length > CALL_LIMIT) return true; // no UTF-16 unit takes fewer UTF-8 bytes
    if (text.length * 3 <= CALL_LIMIT) return false;
    let bytes = 0;
    for (let i = 0; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : unit >= 0xd800 && unit < 0xe000 ? 2 : 3;
    }
    return bytes > CALL_LIMIT;
  };
  // The call's id, as the page API writes it first; null when it has none an answer could
  // be addressed to (such a call is dropped, as the client drops it).
  const callId = (text) => {
    const match = /^\{"id":([1-9][0-9]{0,9}),/.exec(text.slice(0, 24));
    const id = match ? Number(match[1]) : 0;
    return id >= 1 && id <= 0x7fffffff ? id : null;
  };

  window.addEventListener(CALL, (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    if (oversized(text)) {
      const id = callId(text);
      const refusal = `the call is larger than ${CALL_LIMIT} bytes`;
      if (id !== null) answer(documentId, ownOrigin, JSON.stringify({ id, ok: false, value: refusal }));
      return;
    }
    if (bridge) send(text);
    else queue.push(text);
  });

  const webChannel = new QWebChannel(qt.webChannelTransport, (channel) => {
    bridge = channel.objects.harrowdeck;
    bridge.answered.connect(answer);
    bridge.delivered.connect(toPage(EVENT));
    bridge.introduce(documentId);
    for (const text of queue.splice(0)) send(text);
  });
  // The channel numbers its calls from a random start, so that a response still under way
  // to the previous document of this page never meets a call of this one.
  const start = new Uint32Array(1);
  crypto.getRandomValues(start);
  webChannel.execId = 1 + (start[0] % 0x7f000000);
  // The page's channel outlives its documents: responses to the previous document's calls,
  // and signals sent before this document's channel knows its objects, arrive here too. They
  // are not for this document and are dropped without a word.
  const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
  webChannel.handleResponse = (message) => {
    if (!message || !own(webChannel.execCallbacks, message.id)) return;
    const callback = webChannel.execCallbacks[message.id];
    delete webChannel.execCallbacks[message.id];
    if (typeof callback === 'function') callback(message.data);
  };
  const handleSignal = webChannel.handleSignal;
  webChannel.handleSignal = (message) => {
    if (message && own(webChannel.objects, message.object)) handleSignal(message);
  };
  const handlePropertyUpdate = webChannel.handlePropertyUpdate;
  webChannel.handlePropertyUpdate = (message) => {
    if (!message || !Array.isArray(message.data)) return;
    handlePropertyUpdate({ ...message, data: message.data.filter((update) => own(webChannel.objects, update.object)) });
  };
}
