// The page's end of the IPC transport. It runs in a script world of its own, together with
// the engine's channel client, so page scripts never reach the transport. It names the
// document it runs in with an identity no page script can read, passes the page API's calls
// on, and hands the page only what is addressed to this document and its origin.
'use strict';

if (window.top === window && typeof qt !== 'undefined' && qt && qt.webChannelTransport) {
  const CALL = 'harrowdeck:ipc-call';
  const ANSWER = 'harrowdeck:ipc-answer';
  const EVENT = 'harrowdeck:ipc-event';

  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const documentId = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const queue = [];
  let bridge = null;

  const ours = (message) =>
    message && message.document === documentId && message.origin === window.location.origin;

  const toPage = (type, detail) => {
    window.dispatchEvent(new CustomEvent(type, { detail: JSON.stringify(detail) }));
  };

  const send = (call) => {
    bridge.invoke(documentId, window.location.origin, call.id, call.command, call.args, call.raw);
  };

  window.addEventListener(CALL, (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch (error) {
      return;
    }
    if (!call || !Number.isSafeInteger(call.id) || typeof call.command !== 'string' || typeof call.args !== 'string')
      return;
    call.raw = call.raw === true;
    if (bridge) send(call);
    else queue.push(call);
  });

  new QWebChannel(qt.webChannelTransport, (channel) => {
    bridge = channel.objects.harrowdeck;
    bridge.answered.connect((answer) => {
      if (ours(answer)) toPage(ANSWER, { id: answer.id, ok: answer.ok, value: answer.value });
    });
    bridge.delivered.connect((message) => {
      if (ours(message))
        toPage(EVENT, { event: message.event, payload: message.payload, listener: message.listener });
    });
    bridge.introduce(documentId);
    for (const call of queue.splice(0)) send(call);
  });
}
