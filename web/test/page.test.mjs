import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { loadPageDocument } from '../testing/harness.mjs';

// The markup is the contract with the controller and with the window tests that
// drive the real launcher: these are the states the page must start in.

test('initial screen state', () => {
  const doc = loadPageDocument();
  const text = (id) => doc.getElementById(id).textContent;
  assert.equal(doc.querySelector('title').textContent, 'Tavrin-WoW Launcher');
  assert.deepEqual(
    ['percent-number', 'download-size', 'download-time-remaining', 'download-speed', 'download-file', 'play-btn'].map(text),
    ['0', '0 B / 0 B', '--:--', '0 B/s', '[0/0] Ready', 'PLAY'],
  );
  assert.deepEqual(
    doc.querySelectorAll('.status-label').map((p) => p.textContent),
    ['Last time checked: Never', 'Last time updated: Never'],
  );
  assert.equal(doc.querySelector('.download-time').textContent, 'Time remaining: --:-- (0 B/s)');
  assert.equal(doc.getElementById('play-btn').classList.contains('ready'), false);
  assert.equal(doc.querySelector('.download-panel').classList.contains('download-active'), false);
  assert.equal(doc.getElementById('error-modal').hidden, true);
  assert.equal(doc.getElementById('settings-modal').hidden, true);
  assert.equal(doc.getElementById('error-modal-message').textContent, '');
  assert.deepEqual(
    doc.querySelectorAll('.modal-tab').map((t) => [t.textContent, t.getAttribute('data-tab'), t.classList.contains('active')]),
    [
      ['Settings', 'settings', true],
      ['Repair', 'repair', false],
    ],
  );
  assert.equal(doc.getElementById('page-settings').classList.contains('active'), true);
  for (const id of ['overall-progress', 'current-progress']) {
    const bar = doc.getElementById(id);
    assert.equal(bar.getAttribute('role'), 'progressbar');
    assert.equal(bar.getAttribute('aria-valuenow'), '0');
    assert.equal(bar.querySelector('.progress-fill').style.width, '0%');
  }
  const speed = doc.getElementById('limit-download-speed');
  assert.deepEqual(
    // A text field: a number field would hand the page "" for "2,5" or "3x".
    ['type', 'inputmode', 'value', 'placeholder'].map((a) => speed.getAttribute(a)),
    ['text', 'decimal', '0', '0 = unlimited'],
  );
});

test('only the title strip and the settings panel are drag regions', () => {
  const doc = loadPageDocument();
  const marked = doc.querySelectorAll('[data-drag-region]');
  assert.deepEqual(
    marked.map((el) => el.className),
    ['titlebar', 'modal-content'],
  );
  assert.equal(marked[1].parentNode.getAttribute('id'), 'settings-modal');
});

test('external links open without opener or referrer', () => {
  const doc = loadPageDocument();
  const links = doc.querySelectorAll('.social-link');
  assert.deepEqual(
    links.map((a) => a.getAttribute('id')),
    ['social-website', 'social-youtube', 'social-tiktok', 'social-discord'],
  );
  for (const a of links) {
    assert.equal(a.getAttribute('target'), '_blank');
    assert.deepEqual(a.getAttribute('rel').split(' ').sort(), ['noopener', 'noreferrer']);
  }
});

test('head preloads the page\'s own font, then the script, then the stylesheet, then the overrides', () => {
  const html = readFileSync(new URL('../src/index.html', import.meta.url), 'utf8');
  const order = [
    html.indexOf('<link rel="preload" href="/assets/fonts/inter-400.woff2" as="font" type="font/woff2" crossorigin />'),
    html.indexOf('<script type="module"'),
    html.indexOf('href="/assets/style.css"'),
    html.indexOf('<style>'),
    html.indexOf('</head>'),
  ];
  assert.ok(order.every((pos) => pos > 0), `missing head entry: ${order}`);
  assert.deepEqual([...order].sort((a, b) => a - b), order);
});
