// Paints the launcher's background landscape as SVG: a frosty night valley with
// aurora, moon, snow-capped ranges, mist, a lit keep on a crag and pine woods.
//
//   node web/art/generate-wallpaper.mjs > web/art/wallpaper.svg
//
// Everything random comes from a fixed seed, so the picture is reproducible and
// the committed SVG only changes when this script does.

const W = 1420;
const H = 799;

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const rand = mulberry32(0x7a4121);
const between = (lo, hi) => lo + (hi - lo) * rand();
const f = (n) => (Math.round(n * 10) / 10).toString();

/** Ridge line through key points, roughened by midpoint displacement. */
function ridge(keys, roughness, depth = 6) {
  let pts = keys.map(([x, y]) => [x, y]);
  let amp = roughness;
  for (let d = 0; d < depth; d++) {
    const next = [pts[0]];
    for (let i = 1; i < pts.length; i++) {
      const [x0, y0] = pts[i - 1];
      const [x1, y1] = pts[i];
      const span = Math.abs(x1 - x0);
      next.push([(x0 + x1) / 2, (y0 + y1) / 2 + between(-amp, amp) * Math.min(1, span / 60)], pts[i]);
    }
    pts = next;
    amp *= 0.55;
  }
  return pts;
}

const polyline = (pts) => pts.map(([x, y], i) => `${i ? 'L' : 'M'}${f(x)} ${f(y)}`).join('');
const closedTo = (pts, bottom) =>
  `${polyline(pts)}L${f(pts[pts.length - 1][0])} ${bottom}L${f(pts[0][0])} ${bottom}Z`;

/** Index of the highest point of a ridge between two x positions. */
function peakIn(pts, x0, x1) {
  let best = -1;
  for (let i = 0; i < pts.length; i++) {
    if (pts[i][0] < x0 || pts[i][0] > x1) continue;
    if (best < 0 || pts[i][1] < pts[best][1]) best = i;
  }
  return best;
}

/** Shadowed flank of a peak: from the summit down its right side, bounded by a jagged crest. */
function shadowFlank(pts, peakIndex, bottom, width) {
  const [px, py] = pts[peakIndex];
  const flank = [];
  for (let i = peakIndex; i < pts.length && pts[i][0] <= px + width; i++) flank.push(pts[i]);
  const inner = [];
  const steps = 14;
  for (let s = 1; s <= steps; s++) {
    const t = s / steps;
    const jag = s % 2 ? between(4, 12) : between(-10, -2);
    inner.push([px + width * 0.42 * Math.pow(t, 0.8) + jag * t, py + (bottom - py) * t]);
  }
  const end = flank[flank.length - 1];
  return `${polyline(flank)}L${f(end[0])} ${bottom}${inner
    .reverse()
    .map(([x, y]) => `L${f(x)} ${f(y)}`)
    .join('')}Z`;
}

/** Rock gullies running down from below the crest, where the snow does not hold. */
function gullies(pts, peakIndex, count, bottom) {
  const [px, py] = pts[peakIndex];
  let d = '';
  for (let i = 0; i < count; i++) {
    let x = px + between(-90, 110);
    let y = py + between(18, 60) + Math.abs(x - px) * 0.5;
    const lean = between(-0.5, 0.5);
    d += `M${f(x)} ${f(y)}`;
    const len = between(50, 140);
    for (let s = 0; s < 6 && y < bottom; s++) {
      x += lean * (len / 6) + between(-5, 5);
      y += len / 6;
      d += `L${f(x)} ${f(y)}`;
    }
  }
  return d;
}

/** A layered pine whose trunk foot stands at (x, y). */
function pine(x, y, h) {
  const w = h * 0.34;
  const tiers = 4;
  let d = `M${f(x)} ${f(y - h)}`;
  const left = [];
  const right = [];
  for (let i = 1; i <= tiers; i++) {
    const ty = y - h + (h * 0.92 * i) / tiers;
    const tw = (w * (0.35 + 0.65 * (i / tiers))) / 2;
    const notch = tw * 0.45;
    right.push([x + tw, ty], [x + notch, ty - h * 0.05]);
    left.unshift([x - notch, ty - h * 0.05], [x - tw, ty]);
  }
  right.pop();
  left.shift();
  const trunk = [
    [x + w * 0.05, y - h * 0.08],
    [x + w * 0.05, y],
    [x - w * 0.05, y],
    [x - w * 0.05, y - h * 0.08],
  ];
  for (const [px, py] of [...right, ...trunk, ...left]) d += `L${f(px)} ${f(py)}`;
  return `${d}Z`;
}

function forest(baseAt, count, hMin, hMax, x0 = -20, x1 = W + 20, sizeAt = () => 1) {
  let d = '';
  for (let i = 0; i < count; i++) {
    const x = x0 + ((x1 - x0) * (i + between(0.1, 0.9))) / count;
    const h = between(hMin, hMax) * sizeAt(x);
    d += pine(x, baseAt(x) + between(0, 6), h);
  }
  return d;
}

// ----- the scene ------------------------------------------------------------

const stars = [];
for (let i = 0; i < 170; i++) {
  const x = between(0, W);
  const y = Math.pow(rand(), 1.6) * 330;
  const r = rand() < 0.08 ? between(1.1, 1.6) : between(0.35, 0.9);
  const o = between(0.25, 0.95) * (1 - y / 420);
  stars.push(`<circle cx="${f(x)}" cy="${f(y)}" r="${r.toFixed(2)}" opacity="${o.toFixed(2)}"/>`);
}

const farRange = ridge(
  [
    [-20, 380], [90, 330], [210, 352], [330, 318], [470, 362], [610, 384], [720, 372],
    [840, 388], [960, 346], [1090, 322], [1210, 350], [1330, 312], [1440, 346],
  ],
  22,
);

const midRange = ridge(
  [
    [-20, 300], [70, 248], [160, 214], [250, 262], [330, 292], [420, 268], [520, 352],
    [620, 408], [720, 420], [820, 412], [900, 372], [990, 300], [1060, 276], [1130, 318],
    [1210, 262], [1300, 226], [1380, 268], [1440, 300],
  ],
  40,
);

const nearHills = ridge(
  [[-20, 470], [140, 452], [320, 488], [520, 512], [700, 522], [880, 516], [1040, 486], [1220, 452], [1440, 470]],
  12,
  5,
);

const midPeaks = [
  peakIn(midRange, 100, 220),
  peakIn(midRange, 380, 460),
  peakIn(midRange, 960, 1100),
  peakIn(midRange, 1250, 1350),
];
const farPeaks = [peakIn(farRange, 280, 380), peakIn(farRange, 1040, 1140), peakIn(farRange, 1290, 1380)];

const nearY = (x) => {
  for (let i = 1; i < nearHills.length; i++) {
    if (nearHills[i][0] >= x) {
      const [x0, y0] = nearHills[i - 1];
      const [x1, y1] = nearHills[i];
      return y0 + ((y1 - y0) * (x - x0)) / (x1 - x0 || 1);
    }
  }
  return nearHills[nearHills.length - 1][1];
};

// Woods: a misty back row on the hills, then dark framing stands at both sides.
const backWoods = forest((x) => nearY(x) + 8, 150, 16, 30);
const frontBase = (x) => 640 + 40 * Math.cos((x / W) * Math.PI * 2) ** 2 * 0 + Math.abs(x - W / 2) * -0.08;
const sideScale = (x) => 0.55 + 0.9 * Math.pow(Math.abs(x - W / 2) / (W / 2), 1.6);
const frontWoods = forest(frontBase, 70, 70, 120, -30, W + 30, sideScale);
const frontWoodsDark = forest((x) => frontBase(x) + 60, 46, 110, 170, -40, W + 40, sideScale);

// The keep on its crag (right of centre, clear of the logo).
const crag = `M1050 520 L1066 470 L1080 452 L1094 446 L1104 424 L1118 418 L1130 424 L1146 412
L1160 420 L1176 440 L1190 452 L1204 480 L1222 520 Z`;
const keep = [
  'M1090 430 h16 v-34 l-8 -20 l-8 20 Z', // west tower
  'M1108 436 h44 v-30 h-44 Z', // hall
  'M1114 406 h6 v-6 h6 v6 h8 v-6 h6 v6 h6 v6 h-38 Z', // battlements
  'M1124 408 h14 v-58 l-7 -26 l-7 26 Z', // great spire
  'M1150 428 h14 v-44 l-7 -18 l-7 18 Z', // east tower
  'M1164 434 h12 v-20 h-12 Z', // gatehouse
  'M1100 436 h80 v8 h-80 Z',
];
const windows = [
  [1096, 404, 3, 5], [1129, 362, 3, 6], [1129, 384, 3, 6], [1155, 396, 3, 5], [1116, 420, 3, 5],
  [1142, 418, 3, 5], [1168, 422, 3, 4],
];

const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">
  <title>Tavrin-WoW: frost valley at night</title>
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#050a17"/>
      <stop offset="0.22" stop-color="#0c1a34"/>
      <stop offset="0.42" stop-color="#1f3966"/>
      <stop offset="0.56" stop-color="#4d6fa3"/>
      <stop offset="0.66" stop-color="#8fabd2"/>
      <stop offset="0.74" stop-color="#c2d4ea"/>
      <stop offset="1" stop-color="#c2d4ea"/>
    </linearGradient>
    <radialGradient id="moon-halo" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#eaf2ff" stop-opacity="0.55"/>
      <stop offset="0.25" stop-color="#b9cff0" stop-opacity="0.22"/>
      <stop offset="1" stop-color="#6a8fc5" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="moon-face" cx="0.42" cy="0.4" r="0.65">
      <stop offset="0" stop-color="#ffffff"/>
      <stop offset="0.7" stop-color="#e4edfa"/>
      <stop offset="1" stop-color="#c4d5ee"/>
    </radialGradient>
    <linearGradient id="aurora" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#5fd0c8" stop-opacity="0"/>
      <stop offset="0.25" stop-color="#5fd0c8" stop-opacity="0.55"/>
      <stop offset="0.55" stop-color="#6a8fc5" stop-opacity="0.6"/>
      <stop offset="0.8" stop-color="#8f7fd8" stop-opacity="0.45"/>
      <stop offset="1" stop-color="#8f7fd8" stop-opacity="0"/>
    </linearGradient>
    <linearGradient id="far-range" x1="0" y1="300" x2="0" y2="470" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#c9d8ee"/>
      <stop offset="0.3" stop-color="#9fb6d9"/>
      <stop offset="1" stop-color="#7f9cc7"/>
    </linearGradient>
    <linearGradient id="mid-range" x1="0" y1="210" x2="0" y2="520" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#f2f7ff"/>
      <stop offset="0.16" stop-color="#c8d8ef"/>
      <stop offset="0.34" stop-color="#6d8cbc"/>
      <stop offset="0.7" stop-color="#3c5a8a"/>
      <stop offset="1" stop-color="#2a4168"/>
    </linearGradient>
    <linearGradient id="near-hills" x1="0" y1="450" x2="0" y2="640" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#31497a"/>
      <stop offset="1" stop-color="#14213b"/>
    </linearGradient>
    <linearGradient id="lake" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#9db6da"/>
      <stop offset="1" stop-color="#3d5a8a"/>
    </linearGradient>
    <linearGradient id="ground-fade" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#060a12" stop-opacity="0"/>
      <stop offset="1" stop-color="#060a12" stop-opacity="0.92"/>
    </linearGradient>
    <radialGradient id="vignette" cx="0.5" cy="0.45" r="0.75">
      <stop offset="0.55" stop-color="#04060c" stop-opacity="0"/>
      <stop offset="1" stop-color="#04060c" stop-opacity="0.72"/>
    </radialGradient>
    <radialGradient id="window-glow" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#ffd88a" stop-opacity="0.65"/>
      <stop offset="1" stop-color="#ffb84a" stop-opacity="0"/>
    </radialGradient>
    <filter id="blur-aurora" x="-10%" y="-50%" width="120%" height="200%">
      <feGaussianBlur stdDeviation="18"/>
    </filter>
    <filter id="blur-mist" x="-20%" y="-100%" width="140%" height="300%">
      <feGaussianBlur stdDeviation="14"/>
    </filter>
    <linearGradient id="flank-shade" x1="0" y1="0" x2="1" y2="0.3">
      <stop offset="0" stop-color="#1c3158" stop-opacity="0.5"/>
      <stop offset="0.6" stop-color="#1c3158" stop-opacity="0.32"/>
      <stop offset="1" stop-color="#1c3158" stop-opacity="0"/>
    </linearGradient>
    <linearGradient id="far-flank-shade" x1="0" y1="0" x2="1" y2="0.3">
      <stop offset="0" stop-color="#5b79a8" stop-opacity="0.35"/>
      <stop offset="1" stop-color="#5b79a8" stop-opacity="0"/>
    </linearGradient>
    <filter id="blur-gully" x="-10%" y="-10%" width="120%" height="120%">
      <feGaussianBlur stdDeviation="2.2"/>
    </filter>
    <filter id="blur-veil" x="-50%" y="-80%" width="200%" height="260%">
      <feGaussianBlur stdDeviation="55"/>
    </filter>
    <filter id="blur-soft" x="-5%" y="-5%" width="110%" height="110%">
      <feGaussianBlur stdDeviation="1.2"/>
    </filter>
    <filter id="grain" x="0" y="0" width="100%" height="100%">
      <feTurbulence type="fractalNoise" baseFrequency="0.85" numOctaves="2" seed="7"/>
      <feColorMatrix type="matrix" values="0 0 0 0 0.55  0 0 0 0 0.65  0 0 0 0 0.85  0 0 0 0.9 -0.35"/>
    </filter>
    <filter id="brush" x="0" y="0" width="100%" height="100%">
      <feTurbulence type="fractalNoise" baseFrequency="0.012 0.05" numOctaves="3" seed="3"/>
      <feColorMatrix type="matrix" values="0 0 0 0 0.82  0 0 0 0 0.88  0 0 0 0 1  0 0 0 0.55 -0.18"/>
    </filter>
    <clipPath id="mid-clip"><path d="${closedTo(midRange, 560)}"/></clipPath>
    <clipPath id="far-clip"><path d="${closedTo(farRange, 520)}"/></clipPath>
  </defs>

  <rect width="${W}" height="${H}" fill="url(#sky)"/>

  <g fill="#f4f8ff">
    ${stars.join('\n    ')}
  </g>

  <g filter="url(#blur-aurora)" opacity="0.55">
    <path d="M-40 170 C 180 90, 360 210, 560 140 S 900 60, 1080 130 S 1360 90, 1480 150 L1480 200 C 1300 150, 1150 200, 1000 180 S 700 120, 540 200 S 160 170, -40 230 Z" fill="url(#aurora)"/>
    <path d="M120 110 C 320 40, 520 120, 700 80 S 1050 20, 1300 70 L1300 96 C 1080 60, 880 120, 700 118 S 360 90, 120 150 Z" fill="url(#aurora)" opacity="0.6"/>
  </g>

  <circle cx="262" cy="132" r="150" fill="url(#moon-halo)"/>
  <circle cx="262" cy="132" r="34" fill="url(#moon-face)"/>
  <g fill="#a9bddb" opacity="0.35">
    <circle cx="252" cy="124" r="7"/>
    <circle cx="274" cy="146" r="5"/>
    <circle cx="268" cy="118" r="3"/>
  </g>

  <rect width="${W}" height="460" filter="url(#brush)" opacity="0.22"/>

  <path d="${closedTo(farRange, 520)}" fill="url(#far-range)"/>
  <g clip-path="url(#far-clip)" fill="url(#far-flank-shade)">
    ${farPeaks.map((p) => `<path d="${shadowFlank(farRange, p, 470, 150)}"/>`).join('\n    ')}
  </g>

  <ellipse cx="700" cy="420" rx="760" ry="40" fill="#dbe6f5" opacity="0.45" filter="url(#blur-mist)"/>

  <path d="${closedTo(midRange, 560)}" fill="url(#mid-range)"/>
  <g clip-path="url(#mid-clip)">
    <g fill="url(#flank-shade)">
      ${midPeaks.map((p) => `<path d="${shadowFlank(midRange, p, 560, 220)}"/>`).join('\n      ')}
    </g>
    <path d="${midPeaks.map((p) => gullies(midRange, p, 9, 470)).join('')}" fill="none" stroke="#29436f" stroke-width="4" stroke-linecap="round" stroke-linejoin="round" opacity="0.28" filter="url(#blur-gully)"/>
    <rect x="0" y="300" width="${W}" height="260" filter="url(#brush)" opacity="0.18"/>
    <rect x="0" y="380" width="${W}" height="180" fill="#8fabd2" opacity="0.25" filter="url(#blur-mist)"/>
  </g>

  <path d="M340 486 C 520 470, 880 470, 1080 488 L1080 520 L340 520 Z" fill="url(#lake)" opacity="0.85"/>
  <g stroke="#e6efff" stroke-linecap="round" opacity="0.35">
    <path d="M560 492 h160" stroke-width="1.2"/>
    <path d="M610 498 h90" stroke-width="1"/>
    <path d="M480 504 h110 M760 503 h140" stroke-width="0.8"/>
  </g>

  <g fill="#dbe6f5" filter="url(#blur-mist)" opacity="0.7">
    <ellipse cx="220" cy="470" rx="320" ry="26"/>
    <ellipse cx="760" cy="486" rx="420" ry="22"/>
    <ellipse cx="1260" cy="468" rx="300" ry="28"/>
  </g>

  <g fill="#16243f">
    <path d="${crag}"/>
    ${keep.map((d) => `<path d="${d}"/>`).join('\n    ')}
  </g>
  <g>
    ${windows
      .map(([x, y, w, h]) => `<circle cx="${x + w / 2}" cy="${y + h / 2}" r="${h * 1.6}" fill="url(#window-glow)"/>`)
      .join('\n    ')}
  </g>
  <g fill="#ffe3a0">
    ${windows.map(([x, y, w, h]) => `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="1"/>`).join('\n    ')}
  </g>

  <!-- a pool of shade behind the centre column keeps the tagline readable -->
  <ellipse cx="710" cy="405" rx="330" ry="120" fill="#0a1430" opacity="0.42" filter="url(#blur-veil)"/>

  <path d="${closedTo(nearHills, H)}" fill="url(#near-hills)"/>
  <path d="${backWoods}" fill="#22365a" filter="url(#blur-soft)"/>
  <ellipse cx="710" cy="560" rx="820" ry="34" fill="#c9d8ee" opacity="0.32" filter="url(#blur-mist)"/>

  <path d="${frontWoods}" fill="#111d33"/>
  <path d="M-20 700 C 300 650, 520 690, 710 684 S 1120 650, 1440 700 L1440 ${H} L-20 ${H} Z" fill="#0b1424"/>
  <path d="${frontWoodsDark}" fill="#070d19"/>

  <rect y="520" width="${W}" height="${H - 520}" fill="url(#ground-fade)"/>
  <rect width="${W}" height="${H}" fill="url(#vignette)"/>
  <rect width="${W}" height="${H}" filter="url(#grain)" opacity="0.05"/>
</svg>
`;

process.stdout.write(svg);
