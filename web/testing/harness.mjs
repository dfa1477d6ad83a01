// Builds the launcher page from its real markup on the fake document, with a
// scriptable fake bridge, an in-memory storage, a fixed clock and manual frames.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { createController } from '../src/assets/controller.js';
import { parseHTML } from './fake-dom.mjs';

const PAGE = fileURLToPath(new URL('../src/index.html', import.meta.url));

export const TEST_LINKS = {
  website: 'https://tavrin.test/',
  discord: 'https://chat.tavrin.test/invite',
};

export function loadPageDocument() {
  const html = readFileSync(PAGE, 'utf8')
    .replaceAll('@@EMBLEM_SRC@@', 'data:image/png;base64,')
    .replaceAll('@@WEBSITE_URL@@', TEST_LINKS.website)
    .replaceAll('@@DISCORD_URL@@', TEST_LINKS.discord);
  return parseHTML(html);
}

export function makeStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
    get entries() {
      return Object.fromEntries(map);
    },
  };
}

/** A promise whose outcome the test decides later. */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * Fake of the injected native bridge. `handlers[command](args, bridge)` returns the
 * command's value (or a promise); throwing or rejecting is the command's failure.
 */
export function makeBridge(handlers = {}) {
  const listeners = new Map();
  const bridge = {
    calls: [],
    windowCalls: [],
    opened: [],
    invoke(command, args) {
      bridge.calls.push({ command, args: structuredClone(args) });
      const handler = handlers[command];
      if (!handler) return Promise.reject(`unexpected command ${command}`);
      try {
        return Promise.resolve(handler(args, bridge));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return Promise.resolve(() => listeners.get(name).delete(fn));
    },
    emit(name, payload) {
      for (const fn of listeners.get(name) || []) fn({ event: name, payload });
    },
    /** The commands called, in order; the start's question for the folder is left out. */
    commands() {
      return bridge.calls.map((c) => c.command).filter((c) => c !== 'get_install_dir');
    },
    /** What the page said about closing from outside it (window.askBeforeClose), in order. */
    closeGuard: [],
    window: {},
    openUrl(url) {
      bridge.opened.push(url);
      return Promise.resolve();
    },
  };
  for (const op of ['center', 'show', 'minimize', 'close']) {
    bridge.window[op] = () => {
      bridge.windowCalls.push(op);
      return Promise.resolve();
    };
  }
  bridge.window.askBeforeClose = (on) => {
    bridge.closeGuard.push(on);
    return Promise.resolve();
  };
  return bridge;
}

export const NOW = Date.parse('2025-01-31T18:04:05.123Z');

export function setup({ handlers = {}, stored = {}, now = NOW, clock = null } = {}) {
  const doc = loadPageDocument();
  // Every start asks for the news after its check; a server without any answers [].
  const bridge = makeBridge({ fetch_articles: () => [], ...handlers });
  const storage = makeStorage(stored);
  let queued = [];
  // Timers run only when the test moves the clock on with h.elapse(ms).
  let timers = [];
  let timerClock = 0;
  let nextTimer = 1;
  // The repeating refresh of the status lines: run by h.tick().
  const repeating = [];
  const controller = createController({
    doc,
    bridge,
    storage,
    // `clock` (an object with `now`) lets a test move the page's time on.
    now: () => (clock ? clock.now : now),
    nextFrame: (cb) => queued.push(cb),
    sleep: () => Promise.resolve(),
    timer: {
      set(fn, ms) {
        const id = nextTimer++;
        timers.push({ id, at: timerClock + ms, fn });
        return id;
      },
      clear(id) {
        timers = timers.filter((t) => t.id !== id);
      },
    },
    every: (fn) => repeating.push(fn),
  });

  const byId = (id) => {
    const el = doc.getElementById(id);
    if (!el) throw new Error(`no element #${id}`);
    return el;
  };

  const h = {
    doc,
    bridge,
    storage,
    controller,
    byId,
    text: (id) => byId(id).textContent,
    placeholder: (labelId) => byId(labelId).querySelector('.placeholder').textContent,
    bar(id) {
      const el = byId(id);
      const fill = el.querySelector('.progress-fill');
      return { width: fill.style.width, value: el.getAttribute('aria-valuenow'), transition: fill.style.transition };
    },
    playButton() {
      const btn = byId('play-btn');
      return { text: btn.textContent, ready: btn.classList.contains('ready'), disabled: btn.disabled };
    },
    panelActive: () => doc.querySelector('.download-panel').classList.contains('download-active'),
    busyButtons: () =>
      ['play-btn', 'check-files-btn', 'settings-btn', 'quick-repair-btn', 'full-repair-btn'].map(
        (id) => byId(id).disabled,
      ),
    errorShown: () => !byId('error-modal').hidden,
    /** Moves the timers' clock on by `ms`, running every timer that falls due. */
    elapse(ms) {
      timerClock += ms;
      const due = timers.filter((t) => t.at <= timerClock).sort((a, b) => a.at - b.at);
      timers = timers.filter((t) => t.at > timerClock);
      for (const t of due) t.fn();
    },
    get pendingTimers() {
      return timers.length;
    },
    /** Runs the page's repeating refreshes once, as their interval would. */
    tick() {
      for (const fn of repeating) fn();
    },
    /** Runs the callbacks queued for the next animation frame. */
    frame() {
      const run = queued;
      queued = [];
      for (const cb of run) cb();
    },
    /** Starts the controller as the page does and lets the start-up check finish. */
    async start() {
      const done = controller.start();
      await settle();
      h.frame();
      await done;
      await settle();
    },
  };
  return h;
}

/** Lets every already-settled promise continuation run. */
export async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

export function progress(overrides = {}) {
  return {
    currentFileIndex: 0,
    totalFiles: 2,
    currentFilePath: 'Data/patch-A.MPQ',
    currentFileBytes: 0,
    currentFileTotal: 1000,
    overallPercent: 0,
    totalBytesToDownload: 2000,
    totalBytesDownloaded: 0,
    speedBytesPerSec: 0,
    ...overrides,
  };
}
