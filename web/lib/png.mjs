// Minimal PNG reading and writing for the page build (8-bit, non-interlaced
// greyscale/RGB/RGBA), so the rasterised artwork can be checked and flattened
// to RGB with nothing but Node's standard library.

import { deflateSync, inflateSync } from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (let i = 0; i < buf.length; i++) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunks(buf) {
  if (buf.length < 8 || !buf.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG file');
  const out = [];
  let pos = 8;
  while (pos + 8 <= buf.length) {
    const length = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + length);
    if (data.length !== length) throw new Error(`truncated ${type} chunk`);
    out.push({ type, data });
    pos += 12 + length;
    if (type === 'IEND') break;
  }
  return out;
}

/** Size and pixel format from the header. */
export function pngInfo(buf) {
  const head = chunks(buf)[0];
  if (!head || head.type !== 'IHDR') throw new Error('PNG without a header');
  const d = head.data;
  return {
    width: d.readUInt32BE(0),
    height: d.readUInt32BE(4),
    bitDepth: d[8],
    colorType: d[9],
    interlace: d[12],
  };
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

/** Decodes to { width, height, channels, data } with one byte per sample. */
export function decodePng(buf) {
  const info = pngInfo(buf);
  const channels = CHANNELS[info.colorType];
  if (info.bitDepth !== 8 || !channels || info.interlace !== 0) {
    throw new Error(`unsupported PNG format (depth ${info.bitDepth}, colour type ${info.colorType})`);
  }
  const raw = inflateSync(Buffer.concat(chunks(buf).filter((c) => c.type === 'IDAT').map((c) => c.data)));
  const stride = info.width * channels;
  const data = Buffer.alloc(stride * info.height);
  for (let y = 0; y < info.height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = y * (stride + 1) + 1;
    const row = y * stride;
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? data[row + x - channels] : 0;
      const b = y > 0 ? data[row - stride + x] : 0;
      const c = x >= channels && y > 0 ? data[row - stride + x - channels] : 0;
      let v = raw[src + x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) v += paeth(a, b, c);
      else if (filter !== 0) throw new Error(`bad PNG filter ${filter}`);
      data[row + x] = v & 0xff;
    }
  }
  return { width: info.width, height: info.height, channels, data };
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** Encodes 8-bit pixels, choosing per row the filter with the smallest output estimate. */
export function encodePng({ width, height, channels, data }) {
  const colorType = Object.keys(CHANNELS).find((k) => CHANNELS[k] === channels);
  if (colorType === undefined) throw new Error(`cannot encode ${channels} channels`);
  const stride = width * channels;
  const out = Buffer.alloc((stride + 1) * height);
  const candidate = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const row = y * stride;
    let best = null;
    let bestScore = Infinity;
    for (let filter = 0; filter <= 4; filter++) {
      let score = 0;
      for (let x = 0; x < stride; x++) {
        const v = data[row + x];
        const a = x >= channels ? data[row + x - channels] : 0;
        const b = y > 0 ? data[row - stride + x] : 0;
        const c = x >= channels && y > 0 ? data[row - stride + x - channels] : 0;
        let p = 0;
        if (filter === 1) p = a;
        else if (filter === 2) p = b;
        else if (filter === 3) p = (a + b) >> 1;
        else if (filter === 4) p = paeth(a, b, c);
        const f = (v - p) & 0xff;
        candidate[x] = f;
        score += f < 128 ? f : 256 - f;
      }
      if (score < bestScore) {
        bestScore = score;
        best = filter;
        out[y * (stride + 1)] = filter;
        candidate.copy(out, y * (stride + 1) + 1);
      }
    }
    if (best === null) throw new Error('no filter chosen');
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = Number(colorType);
  return Buffer.concat([
    SIGNATURE,
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(out, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** Drops the alpha channel by compositing over a solid colour ([r, g, b]). */
export function flattenToRgb(image, background = [0, 0, 0]) {
  if (image.channels === 3) return image;
  if (image.channels !== 4) throw new Error('flattening needs RGB or RGBA input');
  const n = image.width * image.height;
  const data = Buffer.alloc(n * 3);
  for (let i = 0; i < n; i++) {
    const alpha = image.data[i * 4 + 3] / 255;
    for (let k = 0; k < 3; k++) {
      data[i * 3 + k] = Math.round(image.data[i * 4 + k] * alpha + background[k] * (1 - alpha));
    }
  }
  return { width: image.width, height: image.height, channels: 3, data };
}

/**
 * Scales an RGB image's saturation by `amount` with the colour matrix of the CSS filter
 * `saturate(amount)`, so the picture can carry the tint instead of the page filtering it at
 * every paint.
 */
export function saturateRgb(image, amount) {
  if (image.channels !== 3) throw new Error('saturating needs RGB input');
  const s = amount;
  const m = [
    [0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s],
    [0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s],
    [0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s],
  ];
  const data = Buffer.alloc(image.data.length);
  for (let i = 0; i < data.length; i += 3) {
    const r = image.data[i], g = image.data[i + 1], b = image.data[i + 2];
    for (let k = 0; k < 3; k++) {
      const v = Math.round(m[k][0] * r + m[k][1] * g + m[k][2] * b);
      data[i + k] = v < 0 ? 0 : v > 255 ? 255 : v;
    }
  }
  return { width: image.width, height: image.height, channels: 3, data };
}
