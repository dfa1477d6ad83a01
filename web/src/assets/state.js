// Decision logic of the launcher screen that does not need a page:
// stored settings, file selection, progress bookkeeping, blocked keys, error texts.

export const STORAGE_KEYS = Object.freeze({
  speedLimit: 'downloadSpeedLimit',
  updatesOnly: 'downloadUpdatesOnly',
  deleteCache: 'deleteCacheBeforePlay',
  lastChecked: 'launcher-last-checked',
  lastUpdated: 'launcher-last-updated',
});

/** Reads a key, treating a storage that refuses access like an empty one. */
export function readStored(storage, key) {
  try {
    const v = storage ? storage.getItem(key) : null;
    return v === undefined ? null : v;
  } catch {
    return null;
  }
}

/** Writes a key; a storage that refuses writes only loses the setting. */
export function writeStored(storage, key, value) {
  try {
    if (storage) storage.setItem(key, String(value));
  } catch {
    /* settings are a convenience; the launcher works without them */
  }
}

/**
 * The three user settings as the settings form shows them.
 * Booleans are stored as the texts "true"/"false"; anything else is read strictly,
 * except that deleting the cache is the default until the user opts out.
 */
export function loadSettings(storage) {
  const speed = readStored(storage, STORAGE_KEYS.speedLimit);
  const updatesOnly = readStored(storage, STORAGE_KEYS.updatesOnly);
  const deleteCache = readStored(storage, STORAGE_KEYS.deleteCache);
  return {
    speedLimitText: speed === null ? '0' : speed,
    updatesOnly: updatesOnly === 'true',
    deleteCache: deleteCache === null ? true : deleteCache === 'true',
  };
}

/**
 * Speed limit in MB/s from the field's raw text: the longest leading decimal number ("3x" gives 3,
 * "1e3" gives 1), with a comma read as the decimal point ("2,5" gives 2.5: many players write
 * decimals that way). 0 when the text does not start with a digit or a decimal mark (" 3" and
 * "-5" give 0). 0 means no limit to the native side.
 */
export function parseSpeedLimit(text) {
  return readSpeedLimit(text).mbps;
}

/**
 * The field's text read as a limit, and whether the player would get what they typed: an empty
 * field is the documented "no limit"; any other text that yields no number is marked invalid
 * next to the field (the run then has no limit, as before).
 */
export function readSpeedLimit(text) {
  const raw = typeof text === 'string' ? text : '';
  const match = /^(?:\d+(?:[.,]\d*)?|[.,]\d+)/.exec(raw);
  if (!match) return { mbps: 0, valid: raw.trim() === '' };
  return { mbps: Number(match[0].replace(',', '.')), valid: true };
}

/** Files the UPDATE button will fetch; "updates only" skips the base game files. */
export function selectFiles(files, updatesOnly) {
  const list = Array.isArray(files) ? files : [];
  return updatesOnly ? list.filter((f) => f && f.source === 'updates') : list.slice();
}

/** Clamped bar value and the rounded number for aria-valuenow. */
export function clampPercent(value) {
  const v = Number(value);
  if (!Number.isFinite(v)) return 0;
  return Math.min(100, Math.max(0, v));
}

/**
 * The overall value of one progress event: the share of the bytes that are in, which is what
 * the size line beside it shows. Only a run that announced no byte total falls back to the
 * event's own percentage (a file count's share at each file start would contradict the sizes).
 */
export function overallValue(p) {
  const total = Number(p.totalBytesToDownload) || 0;
  if (total > 0) return ((Number(p.totalBytesDownloaded) || 0) / total) * 100;
  return Number(p.overallPercent) || 0;
}

/**
 * Bookkeeping for the two progress bars of one run.
 * The overall bar only ever moves forward within a run; the per-file bar jumps
 * back to empty as soon as a new file starts.
 */
export function createProgressTracker() {
  let highest = 0;
  let lastIndex = -1;
  return {
    reset() {
      highest = 0;
      lastIndex = -1;
    },
    /** Returns { current, overall, file, newFile } for a download-progress payload. */
    update(p) {
      const totalFiles = Number(p.totalFiles) || 0;
      const current = overallValue(p);
      highest = Math.max(highest, current);

      const index = Number(p.currentFileIndex) || 0;
      const newFile = index > lastIndex;
      if (newFile) lastIndex = index;

      let file = 0;
      const fileTotal = p.currentFileTotal;
      if (fileTotal !== null && fileTotal !== undefined && Number(fileTotal) > 0) {
        file = ((Number(p.currentFileBytes) || 0) / Number(fileTotal)) * 100;
      } else if (totalFiles > 0) {
        file = (index / totalFiles) * 100;
      }
      return { current, overall: highest, file, newFile };
    },
    get highest() {
      return highest;
    },
    get lastIndex() {
      return lastIndex;
    },
  };
}

/**
 * Shortcuts that would make the window behave like a browser tab
 * (reload, developer tools, view source). Key values are compared exactly.
 */
export function isBlockedKey(e) {
  const key = e.key;
  const mod = Boolean(e.ctrlKey || e.metaKey);
  if (key === 'F12') return true;
  if (mod && key === 'r') return true;
  if (mod && e.shiftKey && (key === 'I' || key === 'J' || key === 'C')) return true;
  if (mod && key === 'U') return true;
  return false;
}

/** What the error dialog shows for a rejected command. */
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && err.message) return String(err.message);
  return 'Unknown error';
}
