// The updater's page binding: check for an update, then download, verify and install it.
// Progress arrives as { event: 'Started', data: { contentLength } },
// { event: 'Progress', data: { chunkLength } } and { event: 'Finished' }.
(function () {
  'use strict';
  const api = window.__HARROWDECK__;
  if (!api || !Object.isExtensible(api) || Object.prototype.hasOwnProperty.call(api, 'updater')) return;

  class Update {
    constructor(metadata) {
      Object.assign(this, metadata);
    }

    async run(command, onEvent) {
      const stop =
        typeof onEvent === 'function'
          ? await api.event.listen('harrowdeck://update-progress', (message) => onEvent(message.payload))
          : null;
      try {
        return await api.invoke(`plugin:updater|${command}`, { rid: this.rid });
      } finally {
        if (stop) stop();
      }
    }

    download(onEvent) {
      return this.run('download', onEvent);
    }

    install() {
      return api.invoke('plugin:updater|install', { rid: this.rid });
    }

    downloadAndInstall(onEvent) {
      return this.run('download_and_install', onEvent);
    }
  }

  const updater = Object.freeze({
    async check(options = {}) {
      const args = {};
      if (options && typeof options.timeout === 'number') args.timeout = options.timeout;
      const metadata = await api.invoke('plugin:updater|check', args);
      return metadata ? new Update(metadata) : null;
    },
  });
  Object.defineProperty(api, 'updater', { value: updater, enumerable: true });
})();
