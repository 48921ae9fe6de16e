// The global-hotkey facility's page binding: adds `globalShortcut` to the page API object,
// when there is one. Every call goes through the permission check like any other.
(function () {
  'use strict';
  const api = window.__HARROWDECK__;
  if (!api || !Object.isExtensible(api) || Object.prototype.hasOwnProperty.call(api, 'globalShortcut')) return;
  const invoke = api.invoke;
  const list = (shortcuts) => (Array.isArray(shortcuts) ? shortcuts : [shortcuts]);
  const globalShortcut = Object.freeze({
    isRegistered: (shortcut) => invoke('plugin:global-shortcut|is_registered', { shortcut }),
    register: (shortcuts) => invoke('plugin:global-shortcut|register', { shortcuts: list(shortcuts) }),
    registerAll: (shortcuts) => invoke('plugin:global-shortcut|register_all', { shortcuts: list(shortcuts) }),
    unregister: (shortcuts) => invoke('plugin:global-shortcut|unregister', { shortcuts: list(shortcuts) }),
    unregisterAll: () => invoke('plugin:global-shortcut|unregister_all'),
  });
  Object.defineProperty(api, 'globalShortcut', { value: globalShortcut, enumerable: true });
})();
