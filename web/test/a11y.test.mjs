// Keyboard and screen-reader behaviour of the real markup: focus kept in the open dialog and
// given back, focus kept on the big button across a run, the tab list's keys and state, and the
// milestones spoken through the live region.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { createAccessibility, formatProgressValue } from '../src/assets/a11y.js';
import { createController } from '../src/assets/controller.js';
import { FakeEvent } from '../testing/fake-dom.mjs';
import { deferred, loadPageDocument, makeBridge, makeStorage, progress, settle } from '../testing/harness.mjs';

const FILES = [
  { path: 'Data/a.MPQ', size: 1000, source: 'updates' },
  { path: 'Data/b.MPQ', size: 1000, source: 'game-files' },
];

// Without a layout engine, say what the stylesheet hides: pages of the inactive tab.
const shownByStylesheet = (el) => {
  for (let n = el; n && n.nodeType === 1; n = n.parentNode) {
    if (n.classList.contains('modal-page') && !n.classList.contains('active')) return false;
  }
  return true;
};

function page(handlers = {}) {
  const doc = loadPageDocument();
  const bridge = makeBridge({ check_for_updates: () => ({ upToDate: false, filesToDownload: FILES }), ...handlers });
  const access = createAccessibility({ doc, isVisible: shownByStylesheet });
  const controller = createController({
    doc,
    bridge,
    storage: makeStorage(),
    nextFrame: (cb) => cb(),
    sleep: () => Promise.resolve(),
    notify: (name, detail) => access.milestone(name, detail),
  });
  access.install();
  const el = (id) => doc.getElementById(id);
  const focused = () => doc.activeElement.id || doc.activeElement.localName;
  // The window's MutationObserver runs sync after every change; here each step asks for it.
  const step = async (fn) => {
    await fn();
    await settle();
    access.sync();
  };
  const key = (name, init = {}) =>
    step(() => doc.activeElement.dispatchEvent(new FakeEvent('keydown', { key: name, ...init })));
  const click = (id) => step(() => el(id).click());
  const focus = (id) => step(() => el(id).focus());
  const finishFade = (id) => step(() => el(id).dispatchEvent(new FakeEvent('animationend', { bubbles: false })));
  return { doc, bridge, access, controller, el, focused, step, key, click, focus, finishFade };
}

/** Presses Tab (or Shift+Tab) n times and lists where the focus went. */
async function walk(p, n, shiftKey = false) {
  const seen = [];
  for (let i = 0; i < n; i++) {
    await p.key('Tab', { shiftKey });
    seen.push(p.focused());
  }
  return seen;
}

describe('dialogs keep the focus and give it back', () => {
  test('settings: Tab and Shift+Tab cycle inside; Escape, x and the overlay return to the gear', async () => {
    const p = page();
    await p.step(() => p.controller.start());
    const inSettings = ['settings-modal-close', 'tab-settings', 'limit-download-speed', 'download-updates-only', 'delete-cache-before-play'];
    for (const close of [
      () => p.key('Escape'),
      () => p.click('settings-modal-close'),
      () => p.step(() => {
        const overlay = p.el('settings-modal');
        overlay.dispatchEvent(new FakeEvent('mousedown'));
        overlay.dispatchEvent(new FakeEvent('click'));
      }),
    ]) {
      await p.focus('settings-btn');
      await p.click('settings-btn');
      assert.equal(p.focused(), 'settings-modal-close');
      assert.deepEqual(await walk(p, 5), [...inSettings.slice(1), inSettings[0]]);
      assert.deepEqual(await walk(p, 2, true), ['delete-cache-before-play', 'download-updates-only']);
      await close();
      assert.equal(p.focused(), 'settings-btn');
      await p.finishFade('settings-modal');
      assert.equal(p.el('settings-modal').hidden, true);
    }
  });

  test('the Repair tab: its buttons are in the cycle, the other page is not', async () => {
    const p = page();
    await p.step(() => p.controller.start());
    await p.focus('settings-btn');
    await p.click('settings-btn');
    await p.focus('tab-settings');
    await p.key('ArrowDown');
    assert.deepEqual(await walk(p, 4), ['quick-repair-btn', 'full-repair-btn', 'settings-modal-close', 'tab-repair']);
  });

  test('error: focus on Retry, trapped between x, Retry and OK, back to the control that was focused', async () => {
    const p = page({
      check_for_updates: () => Promise.reject('Failed to fetch version: timeout'),
      repair_check: () => Promise.reject('Failed to read Data/a.MPQ'),
    });
    await p.step(() => p.controller.start());
    assert.equal(p.focused(), 'error-modal-retry');
    // Described in the player's words first: the plain line, the note, then the exact text.
    const dialog = p.doc.querySelector('[role="alertdialog"]');
    assert.deepEqual(dialog.getAttribute('aria-describedby').split(' '), ['error-modal-hint', 'error-modal-note', 'error-modal-message']);
    assert.equal(p.el('error-modal-message').textContent, 'Failed to fetch version: timeout');
    assert.deepEqual(await walk(p, 3), ['error-modal-ok', 'error-modal-close', 'error-modal-retry']);
    assert.deepEqual(await walk(p, 1, true), ['error-modal-close']);
    await p.key('Escape');
    assert.equal(p.focused(), 'play-btn', 'opened by the start-up check: the big button takes the focus');

    await p.focus('check-files-btn');
    await p.click('check-files-btn');
    assert.equal(p.el('error-modal-message').textContent, 'Failed to read Data/a.MPQ');
    await p.click('error-modal-ok');
    assert.equal(p.focused(), 'check-files-btn');
  });

  test('a dialog added later is trapped too', async () => {
    const p = page();
    const extra = p.doc.createElement('div');
    extra.setAttribute('role', 'dialog');
    extra.setAttribute('aria-modal', 'true');
    for (const id of ['confirm-yes', 'confirm-no']) {
      const b = p.doc.createElement('button');
      b.setAttribute('id', id);
      extra.appendChild(b);
    }
    extra.hidden = true;
    p.doc.body.appendChild(extra);
    await p.focus('play-btn');
    await p.step(() => {
      extra.hidden = false;
    });
    assert.equal(p.focused(), 'confirm-yes');
    assert.deepEqual(await walk(p, 2), ['confirm-no', 'confirm-yes']);
    await p.step(() => {
      extra.hidden = true;
    });
    assert.equal(p.focused(), 'play-btn');
  });
});

test('UPDATE by keyboard: CANCEL takes the focus while the run goes, the big button when it ends', async () => {
  const run = deferred();
  const p = page({ download_updates: () => run.promise });
  await p.step(() => p.controller.start());
  await p.focus('play-btn');
  await p.click('play-btn');
  assert.equal(p.el('play-btn').disabled, true);
  assert.equal(p.focused(), 'cancel-btn', 'the focus went with the big button to CANCEL');
  await p.step(() => run.resolve(null));
  assert.equal(p.el('play-btn').textContent, 'PLAY');
  assert.equal(p.focused(), 'play-btn');
});

describe('tabs', () => {
  test('state and arrow keys', async () => {
    const p = page();
    await p.step(() => p.controller.start());
    await p.click('settings-btn');
    const state = () =>
      ['tab-settings', 'tab-repair'].map((id) => {
        const tab = p.el(id);
        return [tab.getAttribute('aria-selected'), tab.getAttribute('tabindex'), p.el(tab.getAttribute('aria-controls')).classList.contains('active')];
      });
    assert.deepEqual(state(), [['true', '0', true], ['false', '-1', false]]);
    await p.focus('tab-settings');
    for (const [keyName, focused, selected] of [
      ['ArrowDown', 'tab-repair', 1],
      ['ArrowDown', 'tab-settings', 0], // wraps
      ['ArrowUp', 'tab-repair', 1],
      ['Home', 'tab-settings', 0],
      ['End', 'tab-repair', 1],
      ['ArrowLeft', 'tab-settings', 0],
      ['ArrowRight', 'tab-repair', 1],
    ]) {
      await p.key(keyName);
      assert.equal(p.focused(), focused, keyName);
      assert.deepEqual(state().map((s) => s[0]), selected ? ['false', 'true'] : ['true', 'false'], keyName);
      assert.equal(state()[selected][2], true, `${keyName}: its page shows`);
    }
    await p.click('tab-settings'); // a click keeps the state in step as well
    assert.deepEqual(state(), [['true', '0', true], ['false', '-1', false]]);
  });
});

describe('spoken milestones', () => {
  test('check, download in quarters, completion; values of the bars', async () => {
    const run = deferred();
    const p = page({ download_updates: () => run.promise });
    const said = [];
    const region = p.el('announcer');
    assert.equal(region.getAttribute('aria-live'), 'polite');
    Object.defineProperty(region, 'textContent', { set: (text) => said.push(text), get: () => said.at(-1) ?? '' });
    await p.step(() => p.controller.start());
    await p.click('play-btn');
    const total = 302.6 * 1024 * 1024;
    for (const share of [0.1, 0.3, 0.6, 0.62, 0.99]) {
      p.bridge.emit('download-progress', progress({
        overallPercent: share * 100,
        totalBytesToDownload: total,
        totalBytesDownloaded: share * total,
        currentFileBytes: 512 * 1024,
        currentFileTotal: 1024 * 1024,
      }));
    }
    assert.equal(p.el('overall-progress').getAttribute('aria-valuetext'), '300 of 303 MB');
    assert.equal(p.el('current-progress').getAttribute('aria-valuetext'), '0.50 of 1.00 MB');
    assert.equal(p.el('overall-progress').getAttribute('aria-label'), 'Total progress');
    assert.equal(p.el('current-progress').getAttribute('aria-label'), 'Current file');
    await p.step(() => run.resolve(null));
    assert.deepEqual(said, [
      'Checking for updates\u2026',
      '2 files to download.',
      'Download started: 2 files.',
      '25% downloaded.',
      '50% downloaded.',
      '75% downloaded.',
      'Download complete.',
    ]);
    assert.equal(p.el('overall-progress').getAttribute('aria-valuetext'), null, 'the full bar reads its percentage');
  });

  test('up to date, a failed download, and the same text twice', async () => {
    const p = page({
      check_for_updates: () => ({ upToDate: true, filesToDownload: [] }),
    });
    await p.step(() => p.controller.start());
    assert.equal(p.el('announcer').textContent, 'The game is up to date.');
    p.access.milestone('failed', { what: 'download' });
    assert.equal(p.el('announcer').textContent, 'Download failed.');
    p.access.milestone('failed', { what: 'download' });
    assert.equal(p.el('announcer').textContent.trim(), 'Download failed.');
    assert.notEqual(p.el('announcer').textContent, 'Download failed.', 'changed, so it is said again');
  });
});

test('value text of a bar', () => {
  for (const [done, total, text] of [
    [0, 0, '0 of 0 B'],
    [126353408, 317299097, '121 of 303 MB'],
    [1.5 * 2 ** 30, 3 * 2 ** 30, '1.50 of 3.00 GB'],
    [undefined, 2 ** 20, '0 of 1.00 MB'],
  ]) {
    assert.equal(formatProgressValue(done, total), text);
  }
});

describe('the focus is always on a control', () => {
  test('at start-up the main action has it; after a failed run\'s Retry too', async () => {
    let attempt = 0;
    const p = page({ download_updates: () => (++attempt === 1 ? Promise.reject('Stream error: Connection reset') : null) });
    await p.step(() => p.controller.start());
    assert.equal(p.focused(), 'play-btn');
    await p.click('play-btn');
    assert.equal(p.focused(), 'error-modal-retry');
    await p.click('error-modal-retry');
    assert.equal(p.el('play-btn').textContent, 'PLAY');
    assert.equal(p.focused(), 'play-btn');
  });

  test('the Tab order starts at the main action and ends at the window buttons', async () => {
    const p = page();
    await p.step(() => p.controller.start());
    const inDialog = (el) => {
      for (let n = el; n && n.nodeType === 1; n = n.parentNode) if (n.classList.contains('modal-overlay')) return true;
      return false;
    };
    const tabbable = new Set(p.access.tabbables(p.doc.body));
    const order = [];
    const visit = (el) => {
      if (tabbable.has(el) && !inDialog(el)) order.push(el.id);
      for (const child of el.children) visit(child);
    };
    visit(p.doc.body); // document order
    // (The stylesheet hides the two middle links; the real window's walk skips them.)
    assert.deepEqual(order, [
      'play-btn', 'check-files-btn', 'settings-btn',
      'social-website', 'social-youtube', 'social-tiktok', 'social-discord',
      'titlebar-minimize', 'titlebar-close',
    ]);
  });

  test('Tab and Shift+Tab go round the page and never leave it; closed dialogs are not in the round', async () => {
    const p = page();
    await p.step(() => p.controller.start());
    assert.equal(p.focused(), 'play-btn');
    // Shift+Tab from the first control: the window's close button, with the keyboard's ring on.
    const back = await walk(p, 2, true);
    assert.deepEqual(back, ['titlebar-close', 'titlebar-minimize']);
    assert.equal(p.doc.documentElement.classList.contains('keyboard-focus'), true);
    const round = await walk(p, 10);
    assert.deepEqual(round.slice(0, 3), ['titlebar-close', 'play-btn', 'check-files-btn']);
    assert.ok(round.every((id) => !id.startsWith('error-modal') && !id.startsWith('settings-modal') && id !== 'body'), round.join());
    // A pointer press drops the ring: the mouse shows where it is by itself.
    p.doc.dispatchEvent(new FakeEvent('mousedown'));
    assert.equal(p.doc.documentElement.classList.contains('keyboard-focus'), false);
    // A key after a click (Enter on the clicked button) shows where it acts; Shift alone does not.
    p.doc.dispatchEvent(new FakeEvent('keydown', { key: 'Shift' }));
    assert.equal(p.doc.documentElement.classList.contains('keyboard-focus'), false);
    p.doc.dispatchEvent(new FakeEvent('keydown', { key: 'Enter' }));
    assert.equal(p.doc.documentElement.classList.contains('keyboard-focus'), true);
  });

  test('leaving the Full-repair question gives the focus back to Full repair, in the settings', async () => {
    const p = page({ repair_check: () => ({ filesToDownload: [] }) });
    await p.step(() => p.controller.start());
    await p.click('settings-btn');
    await p.click('tab-repair');
    await p.focus('full-repair-btn');
    await p.click('full-repair-btn');
    assert.equal(p.focused(), 'confirm-modal-cancel');
    await p.key('Escape');
    assert.equal(p.el('confirm-modal').hidden, true);
    assert.equal(p.el('settings-modal').hidden, false);
    assert.equal(p.focused(), 'full-repair-btn');
  });
});
