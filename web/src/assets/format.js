// Text formatting for the download panel and the status lines.
// Pure functions: no DOM, no globals, so they run unchanged under Node.

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;
const UNITS = [
  [GB, 'GB'],
  [MB, 'MB'],
  [KB, 'KB'],
];

// One rule for every figure on the screen: the largest unit in which the figure is at least 1,
// with three significant digits ("1.50 MB", "15.3 MB", "207 MB"); bytes below a kilobyte as they
// are. Two figures side by side ("5.1 MB / 80.0 MB") share the larger one's unit and decimals.

/** [unit size, unit name] for a byte count. */
function unitOf(n) {
  for (const unit of UNITS) if (n >= unit[0]) return unit;
  return [1, 'B'];
}

/** Decimals that give a value of this unit three significant digits (none for bytes). */
function decimalsFor(value, unitSize) {
  if (unitSize === 1) return 0;
  // Decided on the rounded value: 9.996 shows as "10.0", not "10.00".
  if (Number(value.toFixed(2)) < 10) return 2;
  if (Number(value.toFixed(1)) < 100) return 1;
  return 0;
}

const count = (bytes) => {
  const n = Number(bytes);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

/** Byte count as "1.50 MB", "15.3 MB", "207 MB"; below one kilobyte the count as it is. */
export function formatSize(bytes) {
  const n = count(bytes);
  const [size, name] = unitOf(n);
  return `${(n / size).toFixed(decimalsFor(n / size, size))} ${name}`;
}

/**
 * Two byte counts in the larger one's unit and decimals: ["5.1 MB", "80.0 MB"], so that the
 * figures on either side of a "/" or an "of" compare at a glance.
 */
export function formatSizes(done, total) {
  const d = count(done);
  const t = count(total);
  const larger = Math.max(d, t);
  const [size, name] = unitOf(larger);
  const decimals = decimalsFor(larger / size, size);
  // Nothing is nothing in any unit: "0 MB", not "0.0 MB".
  const figure = (n) => (n === 0 ? '0' : (n / size).toFixed(decimals));
  return [`${figure(d)} ${name}`, `${figure(t)} ${name}`];
}

/** "5.1 MB / 80.0 MB": the download panel's size line. */
export function formatSizePair(done, total) {
  return formatSizes(done, total).join(' / ');
}

/**
 * Bytes per second as "2.00 MB/s", by the same rule as sizes. The native side writes a speed
 * that is not a finite number as null, so anything that is not a positive finite number reads
 * as standing still.
 */
export function formatSpeed(bytesPerSec) {
  const v = Number(bytesPerSec);
  if (!Number.isFinite(v) || v <= 0) return '0 B/s';
  if (v < KB) return `${Math.round(v)} B/s`;
  return `${formatSize(v)}/s`;
}

/**
 * A stored ISO time as "5 min ago", relative to `now` (milliseconds since the epoch).
 * Times in the future (a clock moved backwards) count as "just now".
 */
export function formatRelativeTime(stored, now) {
  if (stored === null || stored === undefined || stored === '') return 'Never';
  const then = Date.parse(stored);
  if (Number.isNaN(then)) return 'Never';
  const s = Math.floor((now - then) / 1000);
  if (s < 60) return 'just now';
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h} hour${h === 1 ? '' : 's'} ago`;
  const d = Math.floor(h / 24);
  if (d < 30) return `${d} day${d === 1 ? '' : 's'} ago`;
  return 'long ago';
}

/**
 * Time left as "m:ss", "h:mm:ss" from one hour, and "Nd hh:mm:ss" past 99 hours, so a crawling
 * transfer reads as days instead of a seven-digit minute count.
 * A server may send more bytes than its manifest announced; the remainder is then
 * negative and the text stays at "0:00" instead of counting into negative numbers.
 */
export function formatRemaining(totalBytes, downloadedBytes, bytesPerSec) {
  const speed = Number(bytesPerSec);
  let k = 0;
  if (Number.isFinite(speed) && speed > 0) {
    k = Math.ceil(((Number(totalBytes) || 0) - (Number(downloadedBytes) || 0)) / speed);
  }
  if (!Number.isFinite(k) || k < 0) k = 0;
  return formatDuration(k);
}

const two = (n) => String(n).padStart(2, '0');

/** Whole seconds as the remaining-time text (see formatRemaining). */
export function formatDuration(seconds) {
  const k = Math.max(0, Math.floor(Number(seconds) || 0));
  const s = k % 60;
  const m = Math.floor(k / 60);
  if (m < 60) return `${m}:${two(s)}`;
  const h = Math.floor(m / 60);
  if (h <= 99) return `${h}:${two(m % 60)}:${two(s)}`;
  return `${Math.floor(h / 24)}d ${two(h % 24)}:${two(m % 60)}:${two(s)}`;
}

/** "3 files", "1 file". */
export function countText(n, one, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}

/** Bytes done of a total by the unit rule: "1.2 of 15.3 GB". */
export function formatSizeOf(done, total) {
  const [d, t] = formatSizes(done, total);
  return `${d.replace(/ \S+$/, '')} of ${t}`;
}

/** Last component of a path written with either kind of separator. */
export function fileNameOf(path) {
  if (!path) return '';
  return String(path).replace(/^.*[\\/]/, '');
}
