// The deep-link facility's page binding: adds `deepLink` to the page API object, when
// there is one. Every call goes through the permission check like any other.
(function () {
  'use strict';
  const api = window.__HARROWDECK__;
  if (!api || !Object.isExtensible(api) || Object.prototype.hasOwnProperty.call(api, 'deepLink')) return;
  const invoke = api.invoke;
  const deepLink = Object.freeze({
    getCurrent: () => invoke('plugin:deep-link|get_current'),
    isRegistered: (protocol) => invoke('plugin:deep-link|is_registered', { protocol }),
    register: (protocol) => invoke('plugin:deep-link|register', { protocol }),
    unregister: (protocol) => invoke('plugin:deep-link|unregister', { protocol }),
    onOpenUrl: (handler) => api.event.listen('deep-link://new-url', (message) => handler(message.payload)),
  });
  Object.defineProperty(api, 'deepLink', { value: deepLink, enumerable: true });
})();
