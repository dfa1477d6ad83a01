#!/usr/bin/env node
// Serves a built page on 127.0.0.1 with a stand-in for the native bridge, so the
// screen can be looked at in an ordinary browser (or screenshotted headless)
// without the launcher executable. Development aid only: the stand-in is added
// to the served copy of index.html, never to the built files.
//
//   node web/tools/preview-server.mjs <built dir> [port]
//   open http://127.0.0.1:<port>/?scenario=update[&hold=<ms>]
//
// Scenarios: play (up to date), update (files to fetch), error (check fails),
// progress (a download in flight), settings / repair (dialog open on that tab),
// error-dialog (long error text in the dialog).

import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// Runs in the page before its module: a fake `__TAVRIN__` driven by ?scenario=.
const STUB = String.raw`<script>
(() => {
  const scenario = new URLSearchParams(location.search).get('scenario') || 'update';
  const listeners = {};
  const emit = (name, payload) => (listeners[name] || []).forEach((fn) => fn({ event: name, payload }));
  const files = [
    { path: 'Data/patch-T.MPQ', source: 'updates', size: 734003200 },
    { path: 'Data/enUS/patch-enUS-T.MPQ', source: 'updates', size: 52428800 },
  ];
  const later = (ms, fn) => new Promise((res, rej) => setTimeout(() => { try { res(fn()); } catch (e) { rej(e); } }, ms));
  const clickSoon = (id, ms) => setTimeout(() => document.getElementById(id).click(), ms);
  try {
    localStorage.setItem('launcher-last-updated', new Date(Date.now() - 26 * 3600e3).toISOString());
  } catch {}
  window.__TAVRIN__ = {
    invoke(command) {
      console.log('invoke', command);
      if (command === 'check_for_updates') {
        if (scenario === 'error' || scenario === 'error-dialog') {
          const long = 'Failed to fetch the version file: Could not resolve host: downloads.tavrin.example (the network may be down or a firewall may be blocking the launcher)';
          return later(150, () => { throw scenario === 'error' ? 'Failed to fetch the version file: Could not resolve host' : long; });
        }
        if (scenario === 'progress') {
          let i = 0;
          setInterval(() => {
            i = Math.min(i + 1, 40);
            emit('download-progress', {
              currentFileIndex: 0, totalFiles: 2, currentFilePath: 'Data/patch-T.MPQ',
              currentFileBytes: i * 9437184, currentFileTotal: 734003200,
              overallPercent: (i * 9437184 / 786432000) * 100, totalBytesToDownload: 786432000,
              totalBytesDownloaded: i * 9437184, speedBytesPerSec: 9437184 * 2.4,
            });
          }, 40);
          return new Promise(() => {});
        }
        const upToDate = scenario === 'play';
        if (scenario === 'settings' || scenario === 'repair') clickSoon('settings-btn', 300);
        if (scenario === 'repair') setTimeout(() => document.querySelectorAll('.modal-tab')[1].click(), 400);
        return later(150, () => ({ upToDate, filesNeedingUpdate: upToDate ? 0 : 2, filesToDownload: upToDate ? [] : files }));
      }
      if (command === 'fetch_articles') {
        // Every scenario has news but "no-news", which shows the screen without its panel.
        return later(100, () => (scenario === 'no-news' ? [] : [
          { badge: 'Patch', title: 'Patch 2 is live', link: '', order: 2, description: 'Fixes for the **Tavrin Guide** add-on.' },
          { badge: 'New', title: 'Frostmere opens', link: '', order: 1, description: 'The northern zone is open to all.' },
        ]));
      }
      return later(100, () => null);
    },
    listen(name, fn) {
      (listeners[name] = listeners[name] || []).push(fn);
      return Promise.resolve(() => {});
    },
    window: {
      center: () => Promise.resolve(), show: () => Promise.resolve(),
      minimize: () => Promise.resolve(), close: () => Promise.resolve(),
      startDragging: () => Promise.resolve(),
    },
    openUrl: (url) => { console.log('openUrl', url); return Promise.resolve(); },
  };
})();
</script>`;

const root = resolve(process.argv[2] || 'web/dist');
const port = Number(process.argv[3] || 1430);

createServer(async (req, res) => {
  const url = new URL(req.url, 'http://localhost');
  let path = decodeURIComponent(url.pathname);
  if (path === '/') path = '/index.html';
  if (path === '/__hold') {
    // Keeps the document's load event back, so a headless screenshot (taken at
    // load) shows the screen after the start-up check instead of before it.
    setTimeout(() => res.writeHead(204).end(), Math.min(Number(url.searchParams.get('ms')) || 0, 10000));
    return;
  }
  const file = normalize(join(root, path));
  if (!file.startsWith(root)) {
    res.writeHead(403).end();
    return;
  }
  try {
    let body = await readFile(file);
    if (path === '/index.html') {
      const hold = Number(url.searchParams.get('hold')) || 0;
      body = body
        .toString('utf8')
        .replace('</title>', `</title>\n    ${STUB}`)
        .replace('</body>', hold ? `<img hidden alt="" src="/__hold?ms=${hold}" />\n  </body>` : '</body>');
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404).end('not found');
  }
}).listen(port, '127.0.0.1', () => {
  process.stdout.write(`preview of ${root} on http://127.0.0.1:${port}/\n`);
});
