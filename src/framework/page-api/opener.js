// The URL opener's page binding: opens an address with the system's default handler.
(function () {
  'use strict';
  const api = window.__HARROWDECK__;
  if (!api) return;
  let facilities = window.__HARROWDECK_FACILITIES__;
  if (!facilities) {
    facilities = {};
    Object.defineProperty(window, '__HARROWDECK_FACILITIES__', { value: facilities, enumerable: false });
  }
  facilities.opener = Object.freeze({
    openUrl: (url, openWith) => api.invoke('plugin:opener|open_url', { url, with: openWith ?? null }),
  });
})();
