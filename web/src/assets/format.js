// Text formatting for the download panel and the status lines.
// Pure functions: no DOM, no globals, so they run unchanged under Node.

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

/** Byte count as "1.50 MB"; below one kilobyte the count is shown as it is. */
export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n >= GB) return `${(n / GB).toFixed(2)} GB`;
  if (n >= MB) return `${(n / MB).toFixed(2)} MB`;
  if (n >= KB) return `${(n / KB).toFixed(2)} KB`;
  return `${n} B`;
}

/**
 * Bytes per second as "2.00 MB/s". The native side writes a speed that is not a
 * finite number as null, so anything that is not a positive finite number reads
 * as standing still.
 */
export function formatSpeed(bytesPerSec) {
  const v = Number(bytesPerSec);
  if (!Number.isFinite(v) || v <= 0) return '0 KB/s';
  if (v >= MB) return `${(v / MB).toFixed(2)} MB/s`;
  if (v >= KB) return `${(v / KB).toFixed(2)} KB/s`;
  return `${Math.round(v)} B/s`;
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

/**
 * Bytes done of a total in the total's unit, "1.20 of 15.30 GB", so the two figures compare at
 * a glance (the done part is never shown in a larger unit than the total).
 */
export function formatSizeOf(done, total) {
  const t = Number(total) || 0;
  const d = Number(done) || 0;
  const [unit, name] = t >= GB ? [GB, 'GB'] : t >= MB ? [MB, 'MB'] : t >= KB ? [KB, 'KB'] : [1, 'B'];
  if (unit === 1) return `${d} of ${t} B`;
  return `${(d / unit).toFixed(2)} of ${(t / unit).toFixed(2)} ${name}`;
}

/** Last component of a path written with either kind of separator. */
export function fileNameOf(path) {
  if (!path) return '';
  return String(path).replace(/^.*[\\/]/, '');
}
