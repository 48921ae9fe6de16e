// Links that would open a new window, and window.open, are handed to the client's command
// for external addresses instead; where the page may not call it, nothing opens.
(function () {
  'use strict';
  const api = window.__HARROWDECK__;
  if (!api) return;
  const command = __COMMAND__;

  function openExternal(address) {
    let url;
    try {
      url = new URL(String(address), document.baseURI).href;
    } catch (error) {
      return;
    }
    api.invoke(command, { url }).catch(() => {});
  }

  function opensNewWindow(link, event) {
    const target = (link.getAttribute('target') || '').trim().toLowerCase();
    const named = target !== '' && target !== '_self' && target !== '_parent' && target !== '_top';
    return named || event.button === 1 || event.ctrlKey || event.metaKey || event.shiftKey;
  }

  function onClick(event) {
    if (event.defaultPrevented || (event.button !== 0 && event.button !== 1)) return;
    const origin = event.target instanceof Element ? event.target : null;
    const link = origin ? origin.closest('a[href], area[href]') : null;
    if (!link || link.hasAttribute('download') || !opensNewWindow(link, event)) return;
    event.preventDefault();
    openExternal(link.href);
  }

  window.addEventListener('click', onClick);
  window.addEventListener('auxclick', onClick);
  window.open = function open(address) {
    if (address !== undefined && address !== null && String(address) !== '') openExternal(address);
    return null;
  };
})();
