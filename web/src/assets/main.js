// Entry module of the launcher page.
import { createBridge } from './bridge.js';
import { createController, installPageGuards } from './controller.js';

installPageGuards(document);

function safeStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const controller = createController({
  doc: document,
  bridge: createBridge(window.__TAVRIN__),
  storage: safeStorage(),
});

const boot = () => {
  controller.start().catch(() => {});
};

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', boot, { once: true });
} else {
  boot();
}
