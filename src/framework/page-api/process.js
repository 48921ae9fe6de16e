// The process facility's page binding: ends the program and starts it again.
(function () {
  'use strict';
  const api = window.__HARROWDECK__;
  if (!api) return;
  let facilities = window.__HARROWDECK_FACILITIES__;
  if (!facilities) {
    facilities = {};
    Object.defineProperty(window, '__HARROWDECK_FACILITIES__', { value: facilities, enumerable: false });
  }
  facilities.process = Object.freeze({
    relaunch: () => api.invoke('plugin:process|restart'),
  });
})();
