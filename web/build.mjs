#!/usr/bin/env node
// Builds the launcher page that the native side compiles into the executable,
// and the application icon images.
//
//   node web/build.mjs --out <dir> [--website <url>] [--discord <url>]
//   node web/build.mjs --icons <dir>
//
// --out writes index.html (emblem inlined as a PNG data URI), assets/ (with the
// Inter font as WOFF2) and bg_wallpaper.png. --icons writes 16.png ... 256.png and
// icon.svg. Both may be given at once. The artwork is rasterised with rsvg-convert
// (Debian package librsvg2-bin) and the font is cut from Debian's fonts-inter with
// pyftsubset (Debian packages fonttools and python3-brotli), all installed by
// scripts/setup.sh; nothing else outside Node's standard library is used and
// nothing is fetched.

import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { decodePng, encodePng, flattenToRgb, pngInfo, saturateRgb } from './lib/png.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const SRC = join(HERE, 'src');
const ART = join(HERE, 'art');

export const WALLPAPER_SIZE = Object.freeze({ width: 1420, height: 799 });
// Drawn for screens of twice the density or more (bg_wallpaper@2x.png); the page asks for it
// only there.
export const WALLPAPER_2X_SIZE = Object.freeze({ width: 2 * WALLPAPER_SIZE.width, height: 2 * WALLPAPER_SIZE.height });
export const EMBLEM_SIZE = 360;
export const ICON_SIZES = Object.freeze([16, 24, 32, 48, 64, 128, 256]);
// How much more saturated the wallpaper is shown than drawn.
const WALLPAPER_SATURATION = 1.05;
// The page's background colour; the wallpaper is flattened onto it.
const BG_DARK = [0x06, 0x0a, 0x12];

// The weights the page's text uses, as Debian's fonts-inter names its files.
export const FONT_WEIGHTS = Object.freeze({ 400: 'Regular', 500: 'Medium', 600: 'SemiBold', 700: 'Bold', 800: 'ExtraBold' });
const INTER_DIR = '/usr/share/fonts/opentype/inter';
// Latin text and the punctuation the page writes (… – ’ € ™ arrows); the stylesheet declares
// the same range, so any other character falls back to the system fonts instead of a box.
export const FONT_UNICODES =
  'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,' +
  'U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD';

const USAGE = `usage: node web/build.mjs [--out <dir>] [--icons <dir>] [--website <url>] [--discord <url>]
  --out <dir>      write the page: index.html, assets/, bg_wallpaper.png, bg_wallpaper@2x.png
  --icons <dir>    write the application icon as ${ICON_SIZES.map((s) => `${s}.png`).join(' ')} and icon.svg
  --website <url>  destination of the "Website" link (default "#": no link)
  --discord <url>  destination of the "Discord" link (default "#": no link)`;

class UsageError extends Error {}

export function parseArgs(argv) {
  const opts = { out: null, icons: null, website: '#', discord: '#' };
  const keys = { '--out': 'out', '--icons': 'icons', '--website': 'website', '--discord': 'discord' };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const [flag, inline] = arg.includes('=') ? [arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)] : [arg, null];
    if (flag === '--help' || flag === '-h') throw new UsageError('');
    const key = keys[flag];
    if (!key) throw new UsageError(`unknown argument: ${arg}`);
    const value = inline ?? argv[++i];
    if (value === undefined || (value === '' && (key === 'out' || key === 'icons'))) {
      throw new UsageError(`${flag} needs a value`);
    }
    // An empty link setting means "no link", like "#".
    opts[key] = value === '' ? '#' : value;
  }
  if (!opts.out && !opts.icons) throw new UsageError('nothing to do: give --out and/or --icons');
  for (const key of ['website', 'discord']) {
    const url = opts[key];
    if (url !== '#' && !/^https?:\/\/[^\s"'<>]+$/.test(url)) {
      throw new UsageError(`--${key} must be "#" or an http(s) URL without spaces or quotes: ${url}`);
    }
  }
  return opts;
}

/** Renders an SVG file to PNG bytes at the given pixel size. */
export function rasterise(svgFile, width, height) {
  try {
    return execFileSync('rsvg-convert', ['--format=png', `--width=${width}`, `--height=${height}`, svgFile], {
      maxBuffer: 64 * 1024 * 1024,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
  } catch (err) {
    if (err.code === 'ENOENT') {
      throw new Error('rsvg-convert not found: install the Debian package librsvg2-bin (scripts/setup.sh does)');
    }
    throw new Error(`rsvg-convert failed on ${svgFile}: ${String(err.stderr || err.message).trim()}`);
  }
}

/** Cuts one weight of Inter down to the page's characters, as WOFF2. */
export function subsetFont(weight, outFile) {
  const source = join(INTER_DIR, `Inter-${FONT_WEIGHTS[weight]}.otf`);
  const missing = `install the Debian packages fonts-inter, fonttools and python3-brotli (scripts/setup.sh does)`;
  try {
    execFileSync(
      'pyftsubset',
      [source, `--unicodes=${FONT_UNICODES}`, '--flavor=woff2', '--desubroutinize', `--output-file=${outFile}`],
      { stdio: ['ignore', 'pipe', 'pipe'] },
    );
  } catch (err) {
    if (err.code === 'ENOENT') throw new Error(`pyftsubset not found: ${missing}`);
    throw new Error(`pyftsubset failed on ${source} (${missing}): ${String(err.stderr || err.message).trim()}`);
  }
}

function expectSize(png, width, height, what) {
  const info = pngInfo(png);
  if (info.width !== width || info.height !== height) {
    throw new Error(`${what} rendered at ${info.width}x${info.height}, expected ${width}x${height}`);
  }
}

const escapeAttr = (s) => s.replaceAll('&', '&amp;').replaceAll('"', '&quot;').replaceAll('<', '&lt;');

/**
 * The page's modules as one script: each module body runs in its own function scope, in
 * dependency order, and hands its exports to the modules that import them. Only the forms the
 * page uses are understood: `import { a, b } from './x.js';` and `export function|const|class`.
 */
export function bundleModules(dir, entry) {
  const order = [];
  const visit = (name, trail) => {
    if (order.includes(name)) return;
    if (trail.includes(name)) throw new Error(`import cycle: ${[...trail, name].join(' -> ')}`);
    const source = readFileSync(join(dir, name), 'utf8');
    for (const m of source.matchAll(/^import\s*\{[^}]*\}\s*from\s*'\.\/([^']+)';/gm)) visit(m[1], [...trail, name]);
    order.push(name);
  };
  visit(entry, []);

  const id = (name) => `module_${name.replace(/\W/g, '_')}`;
  const parts = order.map((name) => {
    let source = readFileSync(join(dir, name), 'utf8');
    source = source.replace(/^import\s*\{([^}]*)\}\s*from\s*'\.\/([^']+)';/gm, (_, names, from) =>
      `const { ${names.split(',').map((n) => n.trim()).filter(Boolean).join(', ')} } = ${id(from)};`,
    );
    if (/^\s*(import|export)\b(?!\s+(async\s+)?(function|const|class)\b)/m.test(source)) {
      throw new Error(`${name}: only named imports of sibling modules and exported declarations can be bundled`);
    }
    const exported = [...source.matchAll(/^export\s+(?:async\s+)?(?:function\*?|const|class)\s+([\w$]+)/gm)].map((m) => m[1]);
    source = source.replace(/^export\s+/gm, '');
    return `const ${id(name)} = (() => {\n${source}\nreturn { ${exported.join(', ')} };\n})();\n`;
  });
  return parts.join('\n');
}

// Placed into the page as an element's text: a closing tag inside would end it early.
function inlineText(text, tag, what) {
  if (new RegExp(`</${tag}`, 'i').test(text)) throw new Error(`${what} contains "</${tag}" and cannot be inlined`);
  return text;
}

/**
 * The script and the stylesheet go into the page itself: each separate file would be one more
 * request to the window before the page can run and paint.
 */
export function inlineAssets(html, { script, css }) {
  const scriptTag = '<script type="module" crossorigin src="/assets/main.js"></script>';
  const styleTag = '<link rel="stylesheet" crossorigin href="/assets/style.css" />';
  if (!html.includes(scriptTag) || !html.includes(styleTag)) throw new Error('index.html lost its script or stylesheet tag');
  return html
    .replace(scriptTag, () => `<script type="module">\n${inlineText(script, 'script', 'the script')}</script>`)
    .replace(styleTag, () => `<style>\n${inlineText(css, 'style', 'the stylesheet')}</style>`);
}

export function renderIndex(template, { emblemPng, website, discord }) {
  const html = template
    .replaceAll('@@EMBLEM_SRC@@', `data:image/png;base64,${emblemPng.toString('base64')}`)
    .replaceAll('@@WEBSITE_URL@@', escapeAttr(website))
    .replaceAll('@@DISCORD_URL@@', escapeAttr(discord));
  const left = html.match(/@@[A-Z_]+@@/);
  if (left) throw new Error(`index.html still holds the marker ${left[0]}`);
  return html;
}

export function buildPage(outDir, { website = '#', discord = '#' } = {}) {
  const out = resolve(outDir);
  const assetsOut = join(out, 'assets');
  mkdirSync(out, { recursive: true });
  // Stale modules from an earlier build would be compiled in as well.
  rmSync(assetsOut, { recursive: true, force: true });
  mkdirSync(assetsOut, { recursive: true });

  const emblemPng = rasterise(join(ART, 'emblem.svg'), EMBLEM_SIZE, EMBLEM_SIZE);
  expectSize(emblemPng, EMBLEM_SIZE, EMBLEM_SIZE, 'emblem');

  // The wallpaper's slight extra saturation is baked into its pixels: the same look as a CSS
  // filter on the image, without filtering 1100 x 680 pixels in software at every paint.
  const drawWallpaper = ({ width, height }, what) => {
    const raw = rasterise(join(ART, 'wallpaper.svg'), width, height);
    expectSize(raw, width, height, what);
    return encodePng(saturateRgb(flattenToRgb(decodePng(raw), BG_DARK), WALLPAPER_SATURATION));
  };
  const wallpaper = drawWallpaper(WALLPAPER_SIZE, 'wallpaper');
  const wallpaper2x = drawWallpaper(WALLPAPER_2X_SIZE, 'wallpaper at 2x');

  const template = readFileSync(join(SRC, 'index.html'), 'utf8');
  const page = inlineAssets(renderIndex(template, { emblemPng, website, discord }), {
    script: bundleModules(join(SRC, 'assets'), 'main.js'),
    css: readFileSync(join(SRC, 'assets', 'style.css'), 'utf8'),
  });
  writeFileSync(join(out, 'index.html'), page);
  writeFileSync(join(out, 'bg_wallpaper.png'), wallpaper);
  writeFileSync(join(out, 'bg_wallpaper@2x.png'), wallpaper2x);

  const written = ['index.html', 'bg_wallpaper.png', 'bg_wallpaper@2x.png'];
  mkdirSync(join(assetsOut, 'fonts'));
  for (const weight of Object.keys(FONT_WEIGHTS)) {
    subsetFont(weight, join(assetsOut, 'fonts', `inter-${weight}.woff2`));
    written.push(`assets/fonts/inter-${weight}.woff2`);
  }
  return written;
}

export function buildIcons(outDir) {
  const out = resolve(outDir);
  mkdirSync(out, { recursive: true });
  const svg = join(ART, 'icon.svg');
  const written = [];
  for (const size of ICON_SIZES) {
    const png = rasterise(svg, size, size);
    expectSize(png, size, size, `icon ${size}`);
    writeFileSync(join(out, `${size}.png`), png);
    written.push(`${size}.png`);
  }
  copyFileSync(svg, join(out, 'icon.svg'));
  written.push('icon.svg');
  return written;
}

function main(argv) {
  let opts;
  try {
    opts = parseArgs(argv);
  } catch (err) {
    if (!(err instanceof UsageError)) throw err;
    if (err.message) process.stderr.write(`build.mjs: ${err.message}\n`);
    process.stderr.write(`${USAGE}\n`);
    return err.message ? 2 : 0;
  }
  try {
    if (opts.out) {
      const files = buildPage(opts.out, opts);
      process.stdout.write(`page: ${files.length} files in ${resolve(opts.out)}\n`);
    }
    if (opts.icons) {
      const files = buildIcons(opts.icons);
      process.stdout.write(`icons: ${files.join(' ')} in ${resolve(opts.icons)}\n`);
    }
  } catch (err) {
    process.stderr.write(`build.mjs: ${err.message}\n`);
    return 1;
  }
  return 0;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
