// Decision logic of the launcher screen that does not need a page:
// stored settings, file selection, progress bookkeeping, blocked keys, error texts.

export const STORAGE_KEYS = Object.freeze({
  speedLimit: 'downloadSpeedLimit',
  updatesOnly: 'downloadUpdatesOnly',
  deleteCache: 'deleteCacheBeforePlay',
  lastChecked: 'launcher-last-checked',
  lastUpdated: 'launcher-last-updated',
});

// What belongs to one launcher folder (one game installation) rather than to the player: the
// times of its checks and updates, and the settings that describe its game. The speed limit is
// the player's connection's, the same for every folder.
export const FOLDER_KEYS = Object.freeze([
  STORAGE_KEYS.updatesOnly,
  STORAGE_KEYS.deleteCache,
  STORAGE_KEYS.lastChecked,
  STORAGE_KEYS.lastUpdated,
]);

/**
 * The page's storage as one launcher folder sees it: the folder's keys (FOLDER_KEYS) are kept
 * under a name of their own per folder ("launcher-last-updated@/games/wow"), the others shared.
 */
export function folderStorage(storage, folder) {
  const name = (key) => (FOLDER_KEYS.includes(key) ? `${key}@${folder}` : key);
  return {
    getItem: (key) => storage.getItem(name(key)),
    setItem: (key, value) => storage.setItem(name(key), value),
  };
}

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

// Above this a limit is a typing slip (an extra digit or two), not a cap anyone means: no
// connection a player has comes near it.
export const MAX_SPEED_LIMIT_MBPS = 10000;

/**
 * Speed limit in MB/s from the field's raw text, or 0 (no limit) when the text is not a valid
 * limit (see readSpeedLimit).
 */
export function parseSpeedLimit(text) {
  const read = readSpeedLimit(text);
  return read.valid ? read.mbps : 0;
}

/**
 * The field's text read whole, trimmed of spaces at either end (a pasted value often has one):
 * a decimal number with a point or a comma ("2.5", "2,5": players of every locale type it), or
 * nothing at all (no limit). Anything else is invalid and says why: `problem` is
 * "not-a-number" (letters, an exponent, a second mark: "3x", "1e9", "1,2,3"), "negative" or
 * "too-large". An invalid text's `mbps` is null: it limits nothing.
 */
export function readSpeedLimit(text) {
  const raw = (typeof text === 'string' ? text : '').trim();
  if (raw === '') return { mbps: 0, valid: true, problem: '' };
  const number = /^-?(?:\d+(?:[.,]\d*)?|[.,]\d+)$/.exec(raw);
  if (!number) return { mbps: null, valid: false, problem: 'not-a-number' };
  const mbps = Number(raw.replace(',', '.'));
  if (mbps < 0) return { mbps: null, valid: false, problem: 'negative' };
  if (mbps > MAX_SPEED_LIMIT_MBPS) return { mbps: null, valid: false, problem: 'too-large' };
  // "-0" is a zero like any other.
  return { mbps: mbps === 0 ? 0 : mbps, valid: true, problem: '' };
}

/** What the field says about an invalid text, naming the limit that stays in force. */
export function speedLimitProblemText(problem, inForceMbps) {
  const inForce = inForceMbps > 0 ? `${inForceMbps} MB/s` : 'no limit';
  const what = {
    'not-a-number': 'Not a number of MB/s: type digits only, such as 2.5 (0 for no limit).',
    negative: 'A limit cannot be below 0 (0 means no limit).',
    'too-large': `At most ${MAX_SPEED_LIMIT_MBPS} MB/s (0 means no limit).`,
  }[problem];
  return what ? `${what} Still in force: ${inForce}.` : '';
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
    /** A resumed run starts from what its list already has in: the overall bar goes on from there. */
    prime(overall) {
      highest = Math.max(highest, Number(overall) || 0);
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
