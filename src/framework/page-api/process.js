// The process facility's page binding: ends the program and starts it again.
(function () {
  'use strict';
  const api = window.__HARROWDECK__;
  if (!api || !Object.isExtensible(api) || Object.prototype.hasOwnProperty.call(api, 'process')) return;
  const process = Object.freeze({
    relaunch: () => api.invoke('plugin:process|restart'),
  });
  Object.defineProperty(api, 'process', { value: process, enumerable: true });
})();
