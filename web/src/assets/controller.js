// The launcher screen's controller: start-up check, UPDATE/PLAY, repairs,
// the download panel, the dialogs and the server's news.
//
// Everything outside the page's own document comes in through the options
// (bridge, storage, clock, frame and timer functions), so the same code runs
// in the window and against fakes in the unit tests. `notify(milestone, detail)`
// hears a run's milestones ("checking", "checked" {files}, "download-started"
// {files}, "progress" {percent, progress}, "complete", "failed" {what}); the
// page speaks them to screen readers (a11y.js).

import { CANCELLED_TEXT, PLAY_STILL_WORKS, explainError, explainFailure } from './errors.js';
import { newsItems } from './news.js';
import { fileNameOf, formatRelativeTime, formatRemaining, formatSizePair, formatSpeed } from './format.js';
import {
  STORAGE_KEYS,
  clampPercent,
  createProgressTracker,
  errorText,
  folderStorage,
  isBlockedKey,
  overallValue,
  loadSettings,
  readSpeedLimit,
  readStored,
  selectFiles,
  speedLimitProblemText,
  writeStored,
} from './state.js';
import {
  checkProgressPercent,
  checkProgressText,
  folderProblemLine,
  fullRepairQuestion,
  incompleteSummary,
  pendingSummary,
  resumeSummary,
  updatesOnlyNote,
  wholeGameSummary,
} from './status.js';

const BUSY_STATES = new Set(['checking', 'updating']);
const BUSY_BUTTONS = ['play-btn', 'check-files-btn', 'settings-btn', 'quick-repair-btn', 'full-repair-btn'];
const FADE_IN_CLASS = 'fade-in';
const FADE_OUT_CLASS = 'fade-out';
const START_CHECK_DELAY_MS = 100;
// How long PLAY ignores presses after a game was started.
const PLAY_HOLD_MS = 1000;
// No progress event for this long while a download runs means no byte has moved (the native side
// sends one at least every second while data arrives): the speed and time shown are stale.
const STALL_MS = 5000;
export const WAITING_TEXT = 'Waiting for the server\u2026';
// The file line between two files: the last one is in, the next one's bytes have not begun.
export const NEXT_FILE_TEXT = 'Starting the next file\u2026';
// How often the status lines' relative times are read again while the window stays open.
const TIMES_REFRESH_MS = 30_000;
// The settings' line on what this launcher holds a release to.
export const RELEASES_VERIFIED = "Releases are verified with the server's key";
export const RELEASES_NOT_VERIFIED = 'This launcher does not verify releases';
export const CLOSE_QUESTION = {
  title: 'Close the launcher?',
  message: 'The download stops; what is already in stays for next time.',
  ok: 'Close',
  cancel: 'Keep downloading',
};

const ignore = (promise) => {
  if (promise && typeof promise.catch === 'function') promise.catch(() => {});
};

/**
 * Keeps the window from acting like a browser tab: no context menu, no reload,
 * no developer tools or page source. Installed as soon as the script runs.
 */
export function installPageGuards(target) {
  target.addEventListener('contextmenu', (e) => e.preventDefault());
  target.addEventListener('keydown', (e) => {
    if (isBlockedKey(e)) e.preventDefault();
  });
}

export function createController(options) {
  const {
    doc,
    bridge,
    storage,
    now = () => Date.now(),
    nextFrame = (cb) => globalThis.requestAnimationFrame(cb),
    sleep = (ms) => new Promise((resolve) => globalThis.setTimeout(resolve, ms)),
    notify = () => {},
    timer = {
      set: (fn, ms) => globalThis.setTimeout(fn, ms),
      clear: (handle) => globalThis.clearTimeout(handle),
    },
    every = (fn, ms) => {
      if (typeof globalThis.setInterval !== 'function') return null;
      const handle = globalThis.setInterval(fn, ms);
      // Under Node (the tests) a repeating timer must not keep the process alive.
      if (handle && typeof handle.unref === 'function') handle.unref();
      return handle;
    },
  } = options;
  // The page's memory: once the launcher folder is known (start), the folder's own keys are kept
  // apart from every other folder's.
  let store = storage;

  const page = {
    state: 'idle',
    updateMode: false,
    pendingFiles: [],
    lastCheckList: [],
    // PLAY from the press that starts the game until the window is out of the way.
    launching: false,
    // The whole distribution as the last check's progress listed it, for the full repair's question.
    whole: null,
    stallTimer: null,
    // Answers the full repair's question; set while it is open.
    answerConfirm: null,
    // What the error dialog's Retry runs (a failed check or download), while that dialog shows.
    retry: null,
    // Base game files the last check found missing or different that "Download only updates"
    // left out: while any is left, the game is incomplete and the full UPDATE is offered.
    missingBase: [],
    // The limit downloads run with: the field's text while it is valid, else the last valid one.
    speedLimit: 0,
    // The last progress event of the run going on (or of the one that failed), for its figures.
    lastProgress: null,
    // The folder cannot be written: the check's reason, shown beside UPDATE.
    folderProblem: '',
    // CANCEL was pressed in the run going on: it stays disabled whatever the run says next.
    cancelPressed: false,
    // Counts a wait's announced seconds down to its end, then says the run waits for the server.
    waitTimer: null,
    // The list the last progress event belongs to: UPDATE or Retry with that list resumes it,
    // and its figures stay on the panel until new ones come.
    progressList: null,
  };
  const tracker = createProgressTracker();
  // Each instant bar change restores the fill's transition two frames later; only
  // the latest change per fill may do so, or an older one would cut a newer one short.
  const transitionGeneration = new WeakMap();
  const pendingHide = new WeakMap();

  const byId = (id) => doc.getElementById(id);
  const setText = (id, text) => {
    const el = byId(id);
    if (el) el.textContent = text;
  };
  const placeholder = (labelId) => {
    const label = byId(labelId);
    return label ? label.querySelector('.placeholder') : null;
  };
  const setPlaceholder = (labelId, text) => {
    const el = placeholder(labelId);
    if (el) el.textContent = text;
  };
  const on = (id, type, handler) => {
    const el = byId(id);
    if (el) el.addEventListener(type, handler);
    return el;
  };
  const isChecked = (id, fallback) => {
    const el = byId(id);
    return el ? Boolean(el.checked) : fallback;
  };
  const nowIso = () => new Date(now()).toISOString();
  const invoke = (command, args) => bridge.invoke(command, args);

  // ----- screen operations -------------------------------------------------

  function setBar(id, value, instant = false) {
    const bar = byId(id);
    if (!bar) return;
    const v = clampPercent(value);
    const fill = bar.querySelector('.progress-fill');
    if (fill) {
      if (instant) {
        const gen = (transitionGeneration.get(fill) || 0) + 1;
        transitionGeneration.set(fill, gen);
        fill.style.transition = 'none';
        fill.style.width = `${v}%`;
        nextFrame(() =>
          nextFrame(() => {
            if (transitionGeneration.get(fill) === gen) fill.style.transition = '';
          }),
        );
      } else {
        fill.style.width = `${v}%`;
      }
    }
    bar.setAttribute('aria-valuenow', String(Math.round(v)));
  }

  function setBothBars(value) {
    setBar('overall-progress', value);
    setBar('current-progress', value);
  }

  function fillBars() {
    setBothBars(100);
    setText('percent-number', '100');
  }

  function resetTracking() {
    tracker.reset();
  }

  /**
   * `overall` is the event's overall value (bytes in over bytes announced), not the bar's. Without
   * an event the panel shows nothing in of `files` (what UPDATE would fetch).
   */
  function showStats(p, overall = 0, files = []) {
    if (!p) {
      setText('percent-number', '0');
      setText('download-size', formatSizePair(0, totalSize(files)));
      setText('download-time-remaining', '--:--');
      setText('download-speed', formatSpeed(0));
      setText('download-file', `[0/${files.length}] Ready`);
      return;
    }
    setText('percent-number', String(Math.round(overall)));
    setText('download-size', formatSizePair(p.totalBytesDownloaded, p.totalBytesToDownload));
    setText('download-speed', formatSpeed(p.speedBytesPerSec));
    setText(
      'download-time-remaining',
      formatRemaining(p.totalBytesToDownload, p.totalBytesDownloaded, p.speedBytesPerSec),
    );
    setText('download-file', fileLine(p));
  }

  /**
   * "[2/5] common.MPQ" for the file whose bytes are moving. An event that ends a file (its bytes all
   * in) while others follow names no file: the next one has not begun, and a file found in place
   * on a resumed run never was the one in hand.
   */
  function fileLine(p) {
    const index = Number(p.currentFileIndex) || 0;
    const files = Number(p.totalFiles) || 0;
    const fileTotal = Number(p.currentFileTotal);
    const ended = fileTotal > 0 && Number(p.currentFileBytes) >= fileTotal && index > 0;
    if (ended && index < files) return `[${index}/${files}] ${NEXT_FILE_TEXT}`;
    const name = fileNameOf(p.currentFilePath);
    return `[${index}/${files}] ${name || 'Ready'}`;
  }

  function setState(state) {
    const wasBusy = BUSY_STATES.has(page.state);
    page.state = state;
    const panel = doc.querySelector('.download-panel');
    if (panel) panel.classList.toggle('download-active', BUSY_STATES.has(state));
    // While work would be lost, a close from outside the page (Alt+F4, the window manager) comes
    // to the page as "close-requested" and is asked like the page's own close button.
    const busy = BUSY_STATES.has(state);
    if (busy !== wasBusy && bridge.window && typeof bridge.window.askBeforeClose === 'function') {
      ignore(bridge.window.askBeforeClose(busy));
    }
  }

  function setBusy(busy) {
    for (const id of BUSY_BUTTONS) {
      const el = byId(id);
      if (el) el.disabled = busy;
    }
  }

  function setButtonMode(update) {
    page.updateMode = Boolean(update);
    const btn = byId('play-btn');
    if (!btn) return;
    btn.textContent = page.updateMode ? 'UPDATE' : 'PLAY';
    btn.classList.add('ready');
  }

  /**
   * The exact text, under a plain line for its kind or cause. `failure` is what the command
   * rejected with (its text, or { message, kind }). `retry` (a failed check or download) adds the
   * button that can help: Retry where repeating can, "Check files" where a fresh check can, none
   * where the same request would meet the same refusal. `offerPlay` asks the native side whether
   * the game is installed and, if so, says that PLAY still works.
   */
  function showError(failure, { retry = null, retryLabel = 'Retry', offerPlay = false } = {}) {
    const text = errorText(failure);
    const message = byId('error-modal-message');
    // Error texts come from the network and the file system: never markup.
    if (message) message.textContent = text;
    const explained = explainFailure(failure);
    showLine('error-modal-hint', explained.line);
    showLine('error-modal-note', '');
    if (retry && explained.next === 'check-files') {
      retry = () => check(true);
      retryLabel = 'Check files';
    } else if (retry && explained.next !== 'retry') {
      retry = null;
    }
    const retryBtn = byId('error-modal-retry');
    if (retryBtn) {
      retryBtn.hidden = !retry;
      retryBtn.textContent = retryLabel;
    }
    // A second message replaces the first: its Retry goes with it (none for one that has none).
    page.retry = retry;
    const modal = byId('error-modal');
    if (modal) modal.hidden = false;
    // The keyboard goes with the dialog: Enter confirms, Tab stays in front of the overlay.
    focus(retry ? 'error-modal-retry' : 'error-modal-ok');
    if (offerPlay) {
      const shown = text;
      invoke('is_game_installed', {})
        .then((installed) => {
          // Only the message it was asked for: a newer one may have replaced it meanwhile.
          if (installed === true && message && message.textContent === shown && modal && !modal.hidden) {
            showLine('error-modal-note', PLAY_STILL_WORKS);
          }
        })
        .catch(() => {});
    }
  }

  function showLine(id, text) {
    const el = byId(id);
    if (!el) return;
    el.textContent = text;
    el.hidden = text === '';
  }

  function retryFromError() {
    const retry = page.retry;
    hideError();
    if (retry) ignore(retry());
  }

  function focus(id) {
    const el = byId(id);
    if (el && typeof el.focus === 'function') el.focus();
  }

  function hideError() {
    const modal = byId('error-modal');
    if (modal) modal.hidden = true;
    page.retry = null;
  }

  /**
   * A question with two answers ({ title, message, ok, cancel }); resolves true when the player
   * confirms. The focus starts on the answer that changes nothing.
   */
  function confirm(question) {
    const modal = byId('confirm-modal');
    if (!modal) return Promise.resolve(true);
    // Already asking: the open question answers for both.
    if (page.answerConfirm) return Promise.resolve(false);
    setText('confirm-modal-title', question.title);
    setText('confirm-modal-message', question.message);
    setText('confirm-modal-ok', question.ok);
    setText('confirm-modal-cancel', question.cancel);
    modal.hidden = false;
    focus('confirm-modal-cancel');
    return new Promise((resolve) => {
      page.answerConfirm = (yes) => {
        page.answerConfirm = null;
        modal.hidden = true;
        resolve(yes);
      };
    });
  }

  function confirmFullRepair() {
    return confirm({
      title: 'Full repair',
      message: fullRepairQuestion(page.whole),
      ok: 'Full repair',
      cancel: 'Cancel',
    });
  }

  /**
   * The window's close button, and the window manager's close (Alt+F4): immediate, except while a
   * download, a check or a repair runs, which asks first.
   */
  async function pressClose() {
    if (isBusy() && !(await confirm(CLOSE_QUESTION))) return;
    ignore(bridge.window.close());
  }

  function answerConfirm(yes) {
    if (page.answerConfirm) page.answerConfirm(yes);
  }

  /** The idle line beside UPDATE/PLAY; hidden when empty. */
  function showSummary(text) {
    showLine('download-summary', text);
  }

  /** CANCEL in the big button's place while a download runs. */
  function setCancellable(on) {
    const btn = byId('cancel-btn');
    if (btn) {
      btn.hidden = !on;
      btn.disabled = false;
      btn.textContent = 'CANCEL';
    }
    page.cancelPressed = false;
    const panel = doc.querySelector('.download-panel');
    if (panel) panel.classList.toggle('download-cancellable', on);
    if (!on) {
      stopStallWatch();
      stopWaitCountdown();
      setWaiting('');
    }
  }

  /**
   * When all the bytes are in, the run only reads its files back and puts them in place: there
   * is nothing left for CANCEL to stop, so the button says so instead of offering it.
   */
  function setFinishing(on) {
    const btn = byId('cancel-btn');
    if (!btn || btn.hidden) return;
    btn.textContent = on ? 'FINISHING' : 'CANCEL';
    btn.disabled = on || page.cancelPressed;
  }

  /** What the run waits for instead of the time left ('' when bytes flow). */
  function setWaiting(text) {
    showLine('download-wait', text);
    const panel = doc.querySelector('.download-panel');
    if (panel) panel.classList.toggle('download-waiting', text !== '');
  }

  function pressCancel() {
    const btn = byId('cancel-btn');
    if (!btn || btn.hidden || btn.disabled) return;
    // One request is enough; the run ends at its next test of the flag.
    btn.disabled = true;
    page.cancelPressed = true;
    ignore(invoke('cancel_download', {}));
  }

  function stopStallWatch() {
    if (page.stallTimer !== null) timer.clear(page.stallTimer);
    page.stallTimer = null;
  }

  /** Re-armed by every progress event: when none comes for a while, show that nothing moves. */
  function watchForStall() {
    stopStallWatch();
    page.stallTimer = timer.set(() => {
      page.stallTimer = null;
      if (page.state !== 'updating') return;
      setText('download-speed', formatSpeed(0));
      setText('download-time-remaining', '--:--');
      // The run's own word on a wait stays while its countdown runs; after it, the next attempt
      // is what the run waits for.
      if (page.waitTimer === null) setWaiting(WAITING_TEXT);
    }, STALL_MS);
  }

  function stopWaitCountdown() {
    if (page.waitTimer !== null) timer.clear(page.waitTimer);
    page.waitTimer = null;
  }

  /**
   * The run says what it waits for and for how long ("resuming in 4 s"), once a second while it
   * waits. When the wait is over the next attempt may take long to answer: the line then says so
   * instead of an "in 1 s" that would stay for minutes.
   */
  function countDownWait(p) {
    stopWaitCountdown();
    const seconds = Number(p.retryInSeconds);
    const ms = Number.isFinite(seconds) && seconds > 0 ? Math.ceil(seconds * 1000) : 0;
    page.waitTimer = timer.set(() => {
      page.waitTimer = null;
      if (page.state === 'updating') setWaiting(WAITING_TEXT);
    }, ms + 250);
  }

  function fadeIn(el) {
    if (!el) return;
    // Reopening while a fade-out is still running must not be hidden by it afterwards.
    const pending = pendingHide.get(el);
    if (pending) {
      el.removeEventListener('animationend', pending);
      pendingHide.delete(el);
    }
    el.classList.remove(FADE_OUT_CLASS);
    el.classList.add(FADE_IN_CLASS);
    el.hidden = false;
  }

  function fadeOut(el) {
    if (!el || el.hidden) return;
    el.classList.remove(FADE_IN_CLASS);
    el.classList.add(FADE_OUT_CLASS);
    if (pendingHide.has(el)) return;
    const onEnd = (e) => {
      // Animations of the panel or its controls bubble up here; only the overlay's own counts.
      if (e.target !== el) return;
      el.removeEventListener('animationend', onEnd);
      pendingHide.delete(el);
      el.hidden = true;
      el.classList.remove(FADE_OUT_CLASS);
    };
    pendingHide.set(el, onEnd);
    el.addEventListener('animationend', onEnd);
  }

  /**
   * A click on the overlay around a dialog's panel closes it, but only when the press began
   * there too: a press in the panel released outside it (a slipped drag, a text selection)
   * is not a request to close.
   */
  function closeOnOverlay(overlay, close) {
    if (!overlay) return;
    let pressedOnOverlay = false;
    overlay.addEventListener('mousedown', (e) => {
      pressedOnOverlay = e.target === overlay;
    });
    overlay.addEventListener('click', (e) => {
      const pressAndRelease = pressedOnOverlay && e.target === overlay;
      pressedOnOverlay = false;
      if (pressAndRelease) close();
    });
  }

  const isOpen = (el) => Boolean(el) && !el.hidden && !el.classList.contains(FADE_OUT_CLASS);

  /** Escape: closes the dialog on top (the settings dialog lies over the error dialog). */
  function closeTopDialog() {
    if (isOpen(byId('confirm-modal'))) {
      answerConfirm(false);
      return true;
    }
    if (isOpen(byId('settings-modal'))) {
      closeSettings();
      return true;
    }
    if (isOpen(byId('error-modal'))) {
      hideError();
      return true;
    }
    return false;
  }

  function refreshTime(labelId, key) {
    setPlaceholder(labelId, formatRelativeTime(readStored(store, key), now()));
  }

  /**
   * "Last time checked" after a check that failed: when the last one that worked was, and that
   * this one failed (its text is in the dialog, not across the status line).
   */
  function showCheckFailed() {
    const last = formatRelativeTime(readStored(store, STORAGE_KEYS.lastChecked), now());
    setPlaceholder('last-checked-label', `${last} \u00b7 the latest check failed`);
    page.checkFailed = true;
  }

  /** Both status lines read again, so that "just now" does not stay for ten minutes. */
  function refreshTimes() {
    if (page.state === 'checking') return;
    if (page.checkFailed) showCheckFailed();
    else refreshTime('last-checked-label', STORAGE_KEYS.lastChecked);
    refreshTime('last-updated-label', STORAGE_KEYS.lastUpdated);
  }

  const isBusy = () => BUSY_STATES.has(page.state);
  /** The limit in force: the field's, read whole, or the last valid one while it is invalid. */
  // The limit applied when the field was last left or confirmed: never a text still being typed.
  const speedLimit = () => page.speedLimit;

  /**
   * Reads the field: a valid text becomes the limit in force; an invalid one is marked next to
   * the field with what is wrong, and the limit in force stays. Returns whether it was valid.
   * Runs when the field is left or Enter is pressed, and when the settings close.
   */
  function markSpeedLimit() {
    const input = byId('limit-download-speed');
    if (!input) return true;
    const read = readSpeedLimit(input.value);
    if (read.valid) page.speedLimit = read.mbps;
    const mark = byId('limit-download-speed-error');
    if (mark) {
      mark.textContent = read.valid ? '' : speedLimitProblemText(read.problem, page.speedLimit);
      mark.hidden = read.valid;
    }
    if (read.valid) input.removeAttribute('aria-invalid');
    else input.setAttribute('aria-invalid', 'true');
    return read.valid;
  }

  /** Under "Download only updates": what ticking it leaves out, while base files are missing. */
  function showUpdatesOnlyNote() {
    const missing = page.lastCheckList.filter((f) => f && f.source !== 'updates');
    showLine('download-updates-only-note', isChecked('download-updates-only', false) ? updatesOnlyNote(missing) : '');
  }

  // ----- settings ------------------------------------------------------------

  function applySettings({ keepSpeedWhenUnset }) {
    const settings = loadSettings(store);
    const speed = byId('limit-download-speed');
    if (speed) {
      const stored = readStored(store, STORAGE_KEYS.speedLimit);
      if (!(keepSpeedWhenUnset && stored === null)) speed.value = settings.speedLimitText;
    }
    const updatesOnly = byId('download-updates-only');
    if (updatesOnly) updatesOnly.checked = settings.updatesOnly;
    const deleteCache = byId('delete-cache-before-play');
    if (deleteCache) deleteCache.checked = settings.deleteCache;
    markSpeedLimit();
    showUpdatesOnlyNote();
  }

  /**
   * Applies the speed field's text: a valid one becomes the limit in force and is stored (the next
   * start reads the limit that was in force); an invalid one is named and changes nothing.
   */
  function commitSpeedLimit() {
    const input = byId('limit-download-speed');
    if (!input) return;
    const before = page.speedLimit;
    if (markSpeedLimit()) {
      if (readStored(store, STORAGE_KEYS.speedLimit) !== input.value || before !== page.speedLimit) {
        writeStored(store, STORAGE_KEYS.speedLimit, input.value);
      }
    }
  }

  function bindSettingsInputs() {
    // Half a number is not a limit: "3" on the way to "3x" or "30" must not come into force.
    on('limit-download-speed', 'input', () => {
      const mark = byId('limit-download-speed-error');
      if (mark && !mark.hidden) {
        mark.hidden = true;
        mark.textContent = '';
      }
    });
    on('limit-download-speed', 'change', commitSpeedLimit);
    on('limit-download-speed', 'keydown', (e) => {
      if (e.key === 'Enter') commitSpeedLimit();
    });
    on('download-updates-only', 'change', (e) => {
      writeStored(store, STORAGE_KEYS.updatesOnly, e.target.checked ? 'true' : 'false');
      showUpdatesOnlyNote();
      reselect();
    });
    on('delete-cache-before-play', 'change', (e) =>
      writeStored(store, STORAGE_KEYS.deleteCache, e.target.checked ? 'true' : 'false'),
    );
  }

  function selectTab(tab) {
    for (const t of doc.querySelectorAll('.modal-tab')) t.classList.remove('active');
    for (const p of doc.querySelectorAll('.modal-page')) p.classList.remove('active');
    tab.classList.add('active');
    const target = byId(`page-${tab.getAttribute('data-tab')}`);
    if (target) target.classList.add('active');
  }

  function openSettings() {
    applySettings({ keepSpeedWhenUnset: false });
    fadeIn(byId('settings-modal'));
    focus('settings-modal-close');
  }

  function closeSettings() {
    // A text typed and not yet confirmed is applied as leaving the field would.
    if (isOpen(byId('settings-modal'))) commitSpeedLimit();
    fadeOut(byId('settings-modal'));
  }

  // ----- flows -----------------------------------------------------------------

  /**
   * A check, download or repair begins. A download that resumes the list of the last progress
   * (Retry, or UPDATE after a failure or CANCEL) keeps the figures that run reached: the bytes in
   * stay in, and the bars go on from there instead of from zero.
   */
  function beginRun(state, files = null) {
    setState(state);
    setBusy(true);
    resetTracking();
    stopWaitCountdown();
    showSummary('');
    setWaiting('');
    const kept = files && files === page.progressList ? page.lastProgress : null;
    page.keptBytes = kept
      ? { done: Number(kept.totalBytesDownloaded) || 0, total: Number(kept.totalBytesToDownload) || 0 }
      : null;
    if (kept) {
      const still = { ...kept, speedBytesPerSec: 0, status: undefined };
      const current = overallValue(still);
      tracker.prime(current);
      setBar('overall-progress', current);
      showStats(still, current);
      setText('download-time-remaining', '--:--');
      return;
    }
    page.lastProgress = null;
    page.progressList = null;
    setBothBars(0);
    showStats(null, 0, files || []);
  }

  const totalSize = (files) => files.reduce((sum, f) => sum + (Number(f && f.size) || 0), 0);

  /** Bytes of `files` already in, by the last progress of a run of that very list. */
  function bytesIn(files) {
    const p = files === page.progressList ? page.lastProgress : null;
    return p ? Math.min(Number(p.totalBytesDownloaded) || 0, totalSize(files)) : 0;
  }

  /** UPDATE with what is still to fetch, after a check or after a run that did not finish. */
  function offerUpdate(files, checked = files, updatesOnly = false) {
    page.pendingFiles = files;
    setButtonMode(true);
    if (bytesIn(files) === 0) {
      setBothBars(0);
      showStats(null, 0, files);
    }
    showSummary(withFolderProblem(pendingSummary(files, checked, updatesOnly, bytesIn(files))));
  }

  /**
   * UPDATE again after a run that failed: the bars, percentage and sizes it reached stay, and the
   * line says what is in and that the next run resumes.
   */
  function offerResume(files) {
    page.pendingFiles = files;
    setButtonMode(true);
    const p = files === page.progressList ? page.lastProgress : null;
    if (!p) return offerUpdate(files);
    showSummary(resumeSummary(p));
    return undefined;
  }

  /**
   * The full UPDATE while "Download only updates" left base files out: the game is incomplete
   * and PLAY would not start it.
   */
  function offerIncomplete(missing) {
    page.pendingFiles = missing;
    setButtonMode(true);
    setBothBars(0);
    showStats(null, 0, missing);
    showSummary(withFolderProblem(incompleteSummary(missing)));
  }

  /** A folder the launcher cannot write says so before UPDATE is pressed. */
  function withFolderProblem(text) {
    return page.folderProblem ? folderProblemLine(page.folderProblem) : text;
  }

  /**
   * UPDATE or PLAY from the last check's list and "Download only updates" as it is ticked now:
   * after a check, and again whenever the box changes, so that the line beside UPDATE and what
   * UPDATE fetches always follow the box.
   */
  function offerFromCheck() {
    const updatesOnly = isChecked('download-updates-only', false);
    const list = page.lastCheckList;
    const selected = selectFiles(list, updatesOnly);
    // What "Download only updates" leaves out: the base game, which PLAY needs all the same.
    page.missingBase = list.length === 0 || !updatesOnly ? [] : list.filter((f) => f && f.source !== 'updates');
    if (list.length === 0) {
      fillBars();
      setButtonMode(false);
      page.pendingFiles = [];
      refreshTime('last-updated-label', STORAGE_KEYS.lastUpdated);
      showSummary('');
    } else if (selected.length === 0) {
      // Only base files differ and the setting skips them: never a PLAY that cannot start.
      offerIncomplete(page.missingBase);
    } else if (!updatesOnly && page.wholeGame) {
      offerWholeGame(selected, page.wholeGame);
    } else {
      offerUpdate(selected, list, updatesOnly);
    }
    showUpdatesOnlyNote();
    return selected.length > 0 ? selected : page.missingBase;
  }

  /** The box changed: what UPDATE will fetch follows at once, when a check's list is on offer. */
  function reselect() {
    if (isBusy() || !page.updateMode || page.lastCheckList.length === 0) return;
    offerFromCheck();
  }

  /** The update check; with `withScan` every listed file is hashed ("Check files"). */
  async function check(withScan = false) {
    if (isBusy()) return;
    beginRun('checking');
    setPlaceholder('last-checked-label', 'Checking\u2026');
    notify('checking');
    // Let the page paint the busy look before the native side starts working.
    await sleep(0);
    try {
      let result;
      if (withScan) {
        const scan = await invoke('repair_check', { args: { mode: 'quick' } });
        result = { filesToDownload: scan ? scan.filesToDownload : undefined, releaseVerified: scan && scan.releaseVerified };
      } else {
        result = await invoke('check_for_updates', {});
      }
      const upToDate = result && result.upToDate === true;
      page.lastCheckList = upToDate || !Array.isArray(result && result.filesToDownload) ? [] : result.filesToDownload;
      noteCheckResult(result);
      // Nothing of the game is in the folder: the line says the whole game comes.
      page.wholeGame =
        page.whole && result && Number(result.totalFiles) === page.lastCheckList.length && page.lastCheckList.length > 0
          ? { freeBytes: result && Number.isFinite(Number(result.freeBytes)) ? Number(result.freeBytes) : null }
          : null;
      page.checkFailed = false;
      writeStored(store, STORAGE_KEYS.lastChecked, nowIso());
      refreshTime('last-checked-label', STORAGE_KEYS.lastChecked);

      const toFetch = offerFromCheck();
      notify('checked', { files: page.lastCheckList.length === 0 ? 0 : toFetch.length });
      setState('idle');
      setBusy(false);
    } catch (err) {
      showCheckFailed();
      notify('failed', { what: 'check' });
      showError(err, { retry: () => check(withScan), offerPlay: true });
      setState('error');
      setBusy(false);
      if (page.updateMode) showSummary(pendingSummary(page.pendingFiles, page.pendingFiles, false, bytesIn(page.pendingFiles)));
    }
  }

  /** What a check's answer says beside its list: the folder's writability and the game's size. */
  function noteCheckResult(result) {
    page.folderProblem = result && typeof result.folderNotWritable === 'string' ? result.folderNotWritable : '';
    const files = Number(result && result.totalFiles) || 0;
    if (files > 0) page.whole = { files, bytes: Number(result.totalBytes) || 0 };
    // Which kind of launcher this is: only a check that answered can tell (a launcher with a
    // release key answers only for a release its key verified).
    if (result && typeof result.releaseVerified === 'boolean') {
      showLine('release-trust', result.releaseVerified ? RELEASES_VERIFIED : RELEASES_NOT_VERIFIED);
    }
  }

  /**
   * The first install: nothing of the game is in the folder. The line says that the whole game
   * comes, its size, and the room on the disk when the check measured it.
   */
  function offerWholeGame(files, { freeBytes }) {
    page.pendingFiles = files;
    setButtonMode(true);
    if (bytesIn(files) > 0) return offerUpdate(files);
    setBothBars(0);
    showStats(null, 0, files);
    showSummary(withFolderProblem(wholeGameSummary(files, freeBytes)));
    return undefined;
  }

  /** UPDATE: fetch the files the last check selected. */
  async function download() {
    if (isBusy() || !page.updateMode || page.pendingFiles.length === 0) return;
    const files = page.pendingFiles;
    beginRun('updating', files);
    page.progressList = files;
    notify('download-started', { files: files.length });
    setCancellable(true);
    try {
      await invoke('download_updates', {
        args: { filesToDownload: files, speedLimitMbps: speedLimit() },
      });
      setState('idle');
      setBusy(false);
      // In place now: a change of "Download only updates" no longer offers them.
      page.lastCheckList = page.lastCheckList.filter((f) => !files.includes(f));
      // Base files that "Download only updates" left out are still missing, unless this run was
      // the one that fetched them.
      page.missingBase = page.missingBase.filter((f) => !files.includes(f));
      if (page.missingBase.length > 0) {
        offerIncomplete(page.missingBase);
      } else {
        markUpdated();
      }
      setCancellable(false);
      notify('complete');
    } catch (err) {
      // Update mode and the pending files stay, so UPDATE (or Retry) simply runs again: the
      // native side resumes the file in hand and skips the files already in place.
      const message = errorText(err);
      const cancelled = message === CANCELLED_TEXT;
      setState(cancelled ? 'idle' : 'error');
      setBusy(false);
      if (cancelled) {
        offerUpdate(files);
      } else {
        offerResume(files);
        notify('failed', { what: 'download' });
        showError(err, { retry: () => download() });
      }
      setCancellable(false);
    }
  }

  /** After a download that ended well: PLAY, nothing pending, and the time remembered. */
  function markUpdated() {
    setButtonMode(false);
    page.pendingFiles = [];
    page.missingBase = [];
    showSummary('');
    writeStored(store, STORAGE_KEYS.lastUpdated, nowIso());
    setPlaceholder('last-updated-label', 'just now');
  }

  /** Quick (hash) or full (everything) repair, followed by the download it calls for. */
  async function repair(mode) {
    if (isBusy()) return;
    // One click away from fetching the whole client again: ask first, over the settings, so that
    // a "no" leaves the player where they were.
    if (mode === 'full' && !(await confirmFullRepair())) return;
    if (isBusy()) return;
    closeSettings();
    beginRun('checking');
    notify('checking');
    let phase = 'check';
    let list = null;
    try {
      const result = await invoke('repair_check', { args: { mode } });
      page.lastCheckList = Array.isArray(result && result.filesToDownload) ? result.filesToDownload : [];
      noteCheckResult(result);
      notify('checked', { files: page.lastCheckList.length });
      if (page.lastCheckList.length === 0) {
        fillBars();
        setButtonMode(false);
        page.pendingFiles = [];
        page.missingBase = [];
        showSummary('');
        setState('idle');
        setBusy(false);
        return;
      }
      setState('updating');
      phase = 'download';
      notify('download-started', { files: page.lastCheckList.length });
      list = page.lastCheckList;
      page.progressList = list;
      page.wholeGame = null;
      setCancellable(true);
      await invoke('download_updates', {
        args: { filesToDownload: list, speedLimitMbps: speedLimit() },
      });
      notify('complete');
      fillBars();
      page.lastCheckList = [];
      markUpdated();
      setState('idle');
      setBusy(false);
      setCancellable(false);
      return;
    } catch (err) {
      const message = errorText(err);
      const cancelled = message === CANCELLED_TEXT;
      // A repair download that did not finish leaves UPDATE with its list, so the next press
      // (or Retry) resumes it instead of starting the repair over.
      if (list && cancelled) offerUpdate(list);
      else if (list) offerResume(list);
      setState('idle');
      setBusy(false);
      if (!cancelled) {
        notify('failed', { what: phase });
        showError(err, list ? { retry: () => download() } : { retry: () => repair(mode) });
      }
      setCancellable(false);
    }
  }

  /** The big button: UPDATE downloads, PLAY starts the game and gets out of the way. */
  async function pressPlay() {
    if (page.updateMode) return download();
    // A double click must not start a second game while the first is on its way.
    if (page.launching) return undefined;
    page.launching = true;
    let started = false;
    try {
      await invoke('launch_game', {
        args: { deleteCacheBeforeLaunch: isChecked('delete-cache-before-play', true) },
      });
      started = true;
      await Promise.resolve()
        .then(() => bridge.window.minimize())
        .catch(() => {});
    } catch (err) {
      const message = errorText(err);
      const cause = explainError(message);
      // No game in the folder: the next step is the check that finds what is missing.
      if (cause && cause.cause === 'no-game') showError(err, { retry: () => check(true), retryLabel: 'Check files' });
      else showError(err);
    } finally {
      // A second press of a double click can reach the page after the window manager reported
      // the window down (the click and the answer travel apart): PLAY stays taken a moment more.
      if (started) timer.set(() => { page.launching = false; }, PLAY_HOLD_MS);
      else page.launching = false;
    }
    return undefined;
  }

  /**
   * A resumed run counts the files already in again, one by one, from nothing: until its count
   * reaches what its list had in when it was resumed, the panel keeps that figure (those bytes are
   * in all along).
   */
  function withKeptBytes(p) {
    const kept = page.keptBytes;
    if (!kept || page.state !== 'updating') return p;
    if (Number(p.totalBytesToDownload) !== kept.total || Number(p.totalBytesDownloaded) >= kept.done) {
      page.keptBytes = null;
      return p;
    }
    return { ...p, totalBytesDownloaded: kept.done };
  }

  function onProgress(event) {
    if (!event) return;
    const p = withKeptBytes(event);
    const previous = page.lastProgress;
    if (page.state === 'updating') page.lastProgress = p;
    const waiting = typeof p.status === 'string' && p.status !== '';
    if (page.state === 'updating') {
      watchForStall();
      // Between attempts the run says what it waits for; once bytes move again the time shows.
      if (waiting) {
        setWaiting(p.status);
        countDownWait(p);
      } else if (!previous || p.totalBytesDownloaded !== previous.totalBytesDownloaded || previous.status) {
        stopWaitCountdown();
        setWaiting('');
      }
      const total = Number(p.totalBytesToDownload) || 0;
      setFinishing(total > 0 && Number(p.totalBytesDownloaded) >= total && !waiting);
    }
    const { current, overall, file, newFile } = tracker.update(p);
    setBar('overall-progress', overall);
    // A new file starts its bar from empty at once instead of sliding back from the last one.
    if (newFile) setBar('current-progress', 0, true);
    else setBar('current-progress', file);
    showStats(p, current);
    notify('progress', { percent: overall, progress: p });
  }

  /** A running check's hashing: files and bytes verified of the distribution. */
  function onCheckProgress(p) {
    if (!p) return;
    page.whole = { files: Number(p.totalFiles) || 0, bytes: Number(p.totalBytes) || 0 };
    if (page.state !== 'checking') return;
    const percent = checkProgressPercent(p);
    setText('download-file', checkProgressText(p));
    setText('percent-number', String(Math.floor(percent)));
    setBar('overall-progress', percent);
  }

  function onComplete(p) {
    if (!p) return;
    if (p.success === true) {
      fillBars();
    } else if (typeof p.error === 'string' && p.error !== '' && p.error !== 'cancelled') {
      showError(p.error);
    }
  }

  // ----- start-up ------------------------------------------------------------

  function bindSocialLinks() {
    for (const link of doc.querySelectorAll('.social-link')) {
      link.addEventListener('click', (e) => {
        const href = link.getAttribute('href') || '';
        if (href === '' || href === '#') {
          e.preventDefault();
          return;
        }
        if (href.startsWith('http://') || href.startsWith('https://')) {
          // Cancelling first keeps the shell's own link hook out, so the link opens once.
          e.preventDefault();
          ignore(bridge.openUrl(href));
        }
      });
    }
  }

  /** Wires the page and queues the start-up check; resolves when that check has ended. */
  function start() {
    // The window is created hidden; centre it first so it never flashes elsewhere. (The page's
    // head has usually done both already, which makes this a no-op.)
    ignore(
      Promise.resolve()
        .then(() => bridge.window.center())
        .catch(() => {})
        .then(() => bridge.window.show()),
    );

    on('titlebar-minimize', 'click', () => ignore(bridge.window.minimize()));
    on('titlebar-close', 'click', () => ignore(pressClose()));
    ignore(bridge.listen('close-requested', () => ignore(pressClose())));

    // The page's memory is the launcher folder's: another game folder keeps its own times and
    // settings. A folder that cannot be told leaves the shared keys.
    const folderKnown = invoke('get_install_dir', {})
      .then((dir) => {
        if (typeof dir === 'string' && dir !== '') store = folderStorage(storage, dir);
      })
      .catch(() => {});

    on('error-modal-close', 'click', hideError);
    on('error-modal-ok', 'click', hideError);
    on('error-modal-retry', 'click', retryFromError);
    on('confirm-modal-ok', 'click', () => answerConfirm(true));
    on('confirm-modal-cancel', 'click', () => answerConfirm(false));
    closeOnOverlay(byId('confirm-modal'), () => answerConfirm(false));
    closeOnOverlay(byId('error-modal'), hideError);

    on('settings-btn', 'click', openSettings);
    on('settings-modal-close', 'click', closeSettings);
    closeOnOverlay(byId('settings-modal'), closeSettings);
    doc.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && closeTopDialog()) e.preventDefault();
    });
    for (const tab of doc.querySelectorAll('.modal-tab')) {
      tab.addEventListener('click', () => selectTab(tab));
    }

    bindSettingsInputs();

    ignore(bridge.listen('download-progress', (e) => onProgress(e && e.payload)));
    ignore(bridge.listen('download-complete', (e) => onComplete(e && e.payload)));
    ignore(bridge.listen('check-progress', (e) => onCheckProgress(e && e.payload)));

    on('play-btn', 'click', () => ignore(pressPlay()));
    on('cancel-btn', 'click', pressCancel);
    on('check-files-btn', 'click', () => ignore(check(true)));
    on('quick-repair-btn', 'click', () => ignore(repair('quick')));
    on('full-repair-btn', 'click', () => ignore(repair('full')));

    bindSocialLinks();

    resetTracking();
    setBothBars(0);
    return folderKnown
      .then(() => {
        refreshTimes();
        applySettings({ keepSpeedWhenUnset: true });
        every(refreshTimes, TIMES_REFRESH_MS);
      })
      .then(() => new Promise((resolve) => nextFrame(resolve)))
      .then(() => sleep(START_CHECK_DELAY_MS))
      .then(() => check(false))
      .then(() => loadNews());
  }

  // ----- news ------------------------------------------------------------------

  /** Asks for the server's news once; no article (or no answer) leaves the screen as it is. */
  async function loadNews() {
    let articles = [];
    try {
      articles = await invoke('fetch_articles', {});
    } catch {
      return;
    }
    showNews(newsItems(articles));
  }

  function showNews(items) {
    const panel = byId('news-panel');
    const list = byId('news-list');
    if (!panel || !list) return;
    list.textContent = '';
    for (const item of items) {
      const li = doc.createElement('li');
      li.setAttribute('class', 'news-item');
      if (item.badge) {
        const badge = doc.createElement('span');
        badge.setAttribute('class', 'news-badge');
        badge.textContent = item.badge;
        li.appendChild(badge);
      }
      if (item.title) {
        const title = doc.createElement('h3');
        title.setAttribute('class', 'news-title');
        title.textContent = item.title;
        li.appendChild(title);
      }
      if (item.body) {
        const body = doc.createElement('p');
        body.setAttribute('class', 'news-body');
        body.textContent = item.body;
        li.appendChild(body);
      }
      list.appendChild(li);
    }
    panel.hidden = items.length === 0;
    // A list longer than its panel scrolls, and then the keyboard must be able to reach it.
    if (!panel.hidden && list.scrollHeight > list.clientHeight) list.setAttribute('tabindex', '0');
    else list.removeAttribute('tabindex');
  }

  return {
    start,
    check,
    download,
    repair,
    pressPlay,
    onProgress,
    onComplete,
    onCheckProgress,
    pressClose,
    loadNews,
    get state() {
      return page.state;
    },
    get updateMode() {
      return page.updateMode;
    },
    get pendingFiles() {
      return page.pendingFiles.slice();
    },
    get lastCheckList() {
      return page.lastCheckList.slice();
    },
  };
}
