import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { decodePng, encodePng, flattenToRgb, pngInfo, saturateRgb } from '../lib/png.mjs';
import vm from 'node:vm';
import { parseHTML } from '../testing/fake-dom.mjs';
import { makeBridge, makeStorage, settle } from '../testing/harness.mjs';

const WEB = fileURLToPath(new URL('..', import.meta.url));
const BUILD = join(WEB, 'build.mjs');
const hasRsvg = spawnSync('rsvg-convert', ['--version']).status === 0;
// Without rsvg-convert the build tests cannot run: skipped on a developer's machine, a failure
// on CI (CI=true), where a skip would pass without testing anything.
const noRsvg = 'rsvg-convert is not installed (scripts/setup.sh installs librsvg2-bin)';
if (!hasRsvg && process.env.CI === 'true') {
  test('the build tests can run', () => assert.fail(`${noRsvg}; CI=true: this must run`));
}
const needsRsvg = hasRsvg ? {} : { skip: noRsvg };

describe('png helpers', () => {
  test('encode and decode round-trip every supported channel count', () => {
    for (const channels of [1, 3, 4]) {
      const width = 7;
      const height = 5;
      const data = Buffer.alloc(width * height * channels);
      for (let i = 0; i < data.length; i++) data[i] = (i * 37 + (i >> 3) * 11) & 0xff;
      const png = encodePng({ width, height, channels, data });
      assert.deepEqual(pngInfo(png), { width, height, bitDepth: 8, colorType: { 1: 0, 3: 2, 4: 6 }[channels], interlace: 0 });
      assert.deepEqual(decodePng(png).data, data);
    }
  });

  test('flattening composites alpha over the background colour', () => {
    const image = { width: 2, height: 1, channels: 4, data: Buffer.from([255, 255, 255, 255, 200, 100, 0, 0]) };
    assert.deepEqual([...flattenToRgb(image, [10, 20, 30]).data], [255, 255, 255, 10, 20, 30]);
  });

  test('saturating leaves greys alone, pushes colours apart and clamps', () => {
    const image = { width: 3, height: 1, channels: 3, data: Buffer.from([128, 128, 128, 200, 100, 50, 255, 0, 0]) };
    assert.deepEqual([...saturateRgb(image, 1.05).data], [128, 128, 128, 204, 99, 47, 255, 0, 0]);
    assert.deepEqual([...saturateRgb(image, 1).data], [...image.data]);
  });

  test('a file that is not a PNG is refused', () => {
    assert.throws(() => pngInfo(Buffer.from('<svg/>')), /not a PNG/);
  });
});

test('the committed wallpaper is what its generator paints', () => {
  const generated = execFileSync(process.execPath, [join(WEB, 'art', 'generate-wallpaper.mjs')], { encoding: 'utf8' });
  assert.equal(generated, readFileSync(join(WEB, 'art', 'wallpaper.svg'), 'utf8'));
});

describe('page and icon build', needsRsvg, () => {
  let dir;
  const website = 'https://tavrin.test/?a=1&b=2';
  before(() => {
    dir = mkdtempSync(join(tmpdir(), 'tavrin-web-'));
    execFileSync(process.execPath, [BUILD, '--out', join(dir, 'dist'), '--icons', join(dir, 'icons'), '--website', website], {
      stdio: 'pipe',
    });
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  test('index.html carries the emblem inline and the configured links', () => {
    const html = readFileSync(join(dir, 'dist', 'index.html'), 'utf8');
    assert.doesNotMatch(html, /@@[A-Z_]+@@/);
    const doc = parseHTML(html);
    const src = doc.querySelector('img.tavrin-logo').getAttribute('src');
    const prefix = 'data:image/png;base64,';
    assert.ok(src.startsWith(prefix));
    const emblem = pngInfo(Buffer.from(src.slice(prefix.length), 'base64'));
    assert.deepEqual([emblem.width, emblem.height, emblem.colorType], [360, 360, 6]);
    assert.equal(doc.getElementById('social-website').getAttribute('href'), website);
    assert.equal(doc.getElementById('social-discord').getAttribute('href'), '#');
  });

  test('the wallpaper is a 1420 x 799 RGB picture, with a 2840 x 1598 one for dense screens', () => {
    const info = pngInfo(readFileSync(join(dir, 'dist', 'bg_wallpaper.png')));
    assert.deepEqual([info.width, info.height, info.colorType, info.bitDepth], [1420, 799, 2, 8]);
    const dense = pngInfo(readFileSync(join(dir, 'dist', 'bg_wallpaper@2x.png')));
    assert.deepEqual([dense.width, dense.height, dense.colorType, dense.bitDepth], [2840, 1598, 2, 8]);
  });

  test('the page fetches only its fonts and wallpaper; script and stylesheet are inside it', () => {
    const out = join(dir, 'dist');
    const html = readFileSync(join(out, 'index.html'), 'utf8');
    const local = [...html.matchAll(/(?:src|srcset|href)="(\/[^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual([...new Set(local)].sort(), [
      '/assets/fonts/inter-400.woff2',
      '/assets/fonts/inter-700.woff2',
      '/bg_wallpaper.png',
      '/bg_wallpaper@2x.png',
    ]);
    for (const path of local) assert.ok(existsSync(join(out, path)), `${path} missing`);
    assert.deepEqual(readdirSync(join(out, 'assets')), ['fonts']);
  });

  test('the head shows the window at once; the bundled script runs the screen and starts the check', async () => {
    const html = readFileSync(join(dir, 'dist', 'index.html'), 'utf8');
    const head = html.match(/<script>([\s\S]*?)<\/script>/)[1];
    const script = html.match(/<script type="module">([\s\S]*?)<\/script>/)[1];
    assert.doesNotMatch(script, /^\s*(import|export)\b/m);
    const doc = parseHTML(html);
    const bridge = makeBridge({ check_for_updates: () => ({ upToDate: true, filesToDownload: [] }) });
    const frames = [];
    const context = {
      document: doc,
      window: { __TAVRIN__: bridge, localStorage: makeStorage() },
      requestAnimationFrame: (cb) => frames.push(cb),
      setTimeout: (cb) => Promise.resolve().then(cb),
      Promise,
    };
    vm.createContext(context);
    vm.runInContext(head, context);
    assert.deepEqual(bridge.windowCalls, ['center', 'show'], 'both asked for before anything else loads');
    bridge.window.center = () => Promise.reject('no monitor');
    vm.runInContext(head, context);
    assert.deepEqual(bridge.windowCalls.slice(2), ['show'], 'shown even when centring fails');
    bridge.windowCalls.length = 0;
    bridge.window.center = () => bridge.windowCalls.push('center') && Promise.resolve();

    vm.runInContext(script, context);
    await settle();
    assert.deepEqual(bridge.windowCalls, ['center', 'show']);
    // The first frame is asked for once the page knows its folder (the fake bridge has none).
    for (let i = 0; i < 3; i++) {
      frames.splice(0).forEach((cb) => cb());
      await settle();
    }
    // The news is asked for once the start-up check has answered.
    assert.deepEqual(bridge.commands(), ['check_for_updates', 'fetch_articles']);
    assert.equal(doc.getElementById('play-btn').textContent, 'PLAY');
  });

  test('the page asks nothing of another host: its font is Inter, embedded as WOFF2', () => {
    const out = join(dir, 'dist');
    const html = readFileSync(join(out, 'index.html'), 'utf8');
    const css = html.match(/<style>([\s\S]*?)<\/style>/)[1];
    // Only the social links (opened in the system browser) may name another host.
    const doc = parseHTML(html);
    const links = new Set(doc.querySelectorAll('.social-link').map((a) => a.getAttribute('href')));
    const remote = [...html.matchAll(/(?:src|href)="(https?:[^"]*)"/g)].map((m) => m[1].replaceAll('&amp;', '&'));
    assert.deepEqual(remote.filter((url) => !links.has(url)), []);
    assert.doesNotMatch(css, /url\(\s*['"]?(https?:)?\/\//);
    assert.doesNotMatch(css, /@import/);

    const faces = [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => m[1]);
    assert.deepEqual(
      faces.map((face) => [face.match(/font-family:\s*'([^']+)'/)[1], Number(face.match(/font-weight:\s*(\d+)/)[1])]),
      [400, 500, 600, 700, 800].map((w) => ['Inter', w]),
    );
    for (const face of faces) {
      const url = face.match(/url\('([^']+)'\)/)[1];
      const font = readFileSync(join(out, url));
      assert.equal(font.subarray(0, 4).toString('latin1'), 'wOF2', `${url} is not WOFF2`);
      assert.ok(font.length < 64 * 1024, `${url} is ${font.length} bytes: not cut to the page's characters?`);
    }
  });

  test('icons come in every size the executable needs', () => {
    const icons = join(dir, 'icons');
    for (const size of [16, 24, 32, 48, 64, 128, 256]) {
      const info = pngInfo(readFileSync(join(icons, `${size}.png`)));
      assert.deepEqual([info.width, info.height, info.colorType], [size, size, 6], `${size}.png`);
    }
    assert.ok(existsSync(join(icons, 'icon.svg')));
  });

  test('a link that is not http(s) is refused', () => {
    const run = spawnSync(process.execPath, [BUILD, '--out', join(dir, 'bad'), '--discord', 'javascript:alert(1)'], {
      encoding: 'utf8',
    });
    assert.equal(run.status, 2);
    assert.match(run.stderr, /--discord must be/);
    assert.equal(existsSync(join(dir, 'bad')), false);
  });
});
