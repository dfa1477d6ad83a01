// Entry module of the launcher page.
import { createAccessibility, observeDocument } from './a11y.js';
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

const access = createAccessibility({ doc: document });

const controller = createController({
  doc: document,
  bridge: createBridge(window.__TAVRIN__),
  storage: safeStorage(),
  notify: (name, detail) => access.milestone(name, detail),
});

const boot = () => {
  access.install();
  observeDocument(document, access.sync);
  controller.start().catch(() => {});
};

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', boot, { once: true });
} else {
  boot();
}
