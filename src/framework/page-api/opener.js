// The URL opener's page binding: opens an address with the system's default handler.
(function () {
  'use strict';
  const api = window.__HARROWDECK__;
  if (!api || !Object.isExtensible(api) || Object.prototype.hasOwnProperty.call(api, 'opener')) return;
  const opener = Object.freeze({
    openUrl: (url, openWith) => api.invoke('plugin:opener|open_url', { url, with: openWith ?? null }),
  });
  Object.defineProperty(api, 'opener', { value: opener, enumerable: true });
})();
