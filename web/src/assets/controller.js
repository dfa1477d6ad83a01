// The launcher screen's controller: start-up check, UPDATE/PLAY, repairs,
// the download panel, the dialogs and the server's news.
//
// Everything outside the page's own document comes in through the options
// (bridge, storage, clock, frame and timer functions), so the same code runs
// in the window and against fakes in the unit tests. `notify(milestone, detail)`
// hears a run's milestones ("checking", "checked" {files}, "download-started"
// {files}, "progress" {percent, progress}, "complete", "failed" {what}); the
// page speaks them to screen readers (a11y.js).

import { CANCELLED_TEXT, PLAY_STILL_WORKS, explainError } from './errors.js';
import { newsItems } from './news.js';
import { fileNameOf, formatRelativeTime, formatRemaining, formatSize, formatSpeed } from './format.js';
import {
  STORAGE_KEYS,
  clampPercent,
  createProgressTracker,
  errorText,
  isBlockedKey,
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
const CLOSE_QUESTION = {
  title: 'Close the launcher?',
  message: 'A download is running. Closing stops it; the next start of the launcher resumes it where it stopped.',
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
  } = options;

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

  /** `overall` is the event's overall value (bytes in over bytes announced), not the bar's. */
  function showStats(p, overall = 0) {
    if (!p) {
      setText('percent-number', '0');
      setText('download-size', '0 MB / 0 MB');
      setText('download-time-remaining', '--:--');
      setText('download-speed', '0 KB/s');
      setText('download-file', '[0/0] Ready');
      return;
    }
    setText('percent-number', String(Math.round(overall)));
    setText('download-size', `${formatSize(p.totalBytesDownloaded)} / ${formatSize(p.totalBytesToDownload)}`);
    setText('download-speed', formatSpeed(p.speedBytesPerSec));
    setText(
      'download-time-remaining',
      formatRemaining(p.totalBytesToDownload, p.totalBytesDownloaded, p.speedBytesPerSec),
    );
    const name = fileNameOf(p.currentFilePath);
    setText('download-file', `[${p.currentFileIndex}/${p.totalFiles}] ${name || 'Ready'}`);
  }

  function setState(state) {
    page.state = state;
    const panel = doc.querySelector('.download-panel');
    if (panel) panel.classList.toggle('download-active', BUSY_STATES.has(state));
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
   * The exact text, under a plain line naming a common cause. `retry` (a failed check) adds a
   * Retry button; `offerPlay` asks the native side whether the game is installed and, if so,
   * says that PLAY still works.
   */
  function showError(text, { retry = null, retryLabel = 'Retry', offerPlay = false } = {}) {
    const message = byId('error-modal-message');
    // Error texts come from the network and the file system: never markup.
    if (message) message.textContent = text;
    const explained = explainError(text);
    showLine('error-modal-hint', explained ? explained.line : '');
    showLine('error-modal-note', '');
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

  /** The window's close button: immediate, except during a download, which asks first. */
  async function pressClose() {
    if (page.state === 'updating' && !(await confirm(CLOSE_QUESTION))) return;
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
      // The run's own word on what it waits for, when it gave one, stays.
      if (!(page.lastProgress && page.lastProgress.status)) setWaiting(WAITING_TEXT);
    }, STALL_MS);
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
    setPlaceholder(labelId, formatRelativeTime(readStored(storage, key), now()));
  }

  const isBusy = () => BUSY_STATES.has(page.state);
  /** The limit in force: the field's, read whole, or the last valid one while it is invalid. */
  const speedLimit = () => {
    const input = byId('limit-download-speed');
    const read = readSpeedLimit(input ? input.value : '');
    if (read.valid) page.speedLimit = read.mbps;
    return page.speedLimit;
  };

  /**
   * Reads the field: a valid text becomes the limit in force; an invalid one is marked next to
   * the field with what is wrong, and the limit in force stays. Returns whether it was valid.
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
    const settings = loadSettings(storage);
    const speed = byId('limit-download-speed');
    if (speed) {
      const stored = readStored(storage, STORAGE_KEYS.speedLimit);
      if (!(keepSpeedWhenUnset && stored === null)) speed.value = settings.speedLimitText;
    }
    const updatesOnly = byId('download-updates-only');
    if (updatesOnly) updatesOnly.checked = settings.updatesOnly;
    const deleteCache = byId('delete-cache-before-play');
    if (deleteCache) deleteCache.checked = settings.deleteCache;
    markSpeedLimit();
    showUpdatesOnlyNote();
  }

  function bindSettingsInputs() {
    on('limit-download-speed', 'input', (e) => {
      // Only a valid text is kept: the next start reads the limit that was in force.
      if (markSpeedLimit()) writeStored(storage, STORAGE_KEYS.speedLimit, e.target.value);
    });
    on('download-updates-only', 'change', (e) => {
      writeStored(storage, STORAGE_KEYS.updatesOnly, e.target.checked ? 'true' : 'false');
      showUpdatesOnlyNote();
    });
    on('delete-cache-before-play', 'change', (e) =>
      writeStored(storage, STORAGE_KEYS.deleteCache, e.target.checked ? 'true' : 'false'),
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
    fadeOut(byId('settings-modal'));
  }

  // ----- flows -----------------------------------------------------------------

  function beginRun(state) {
    setState(state);
    setBusy(true);
    resetTracking();
    page.lastProgress = null;
    setBothBars(0);
    showStats(null);
    showSummary('');
    setWaiting('');
  }

  /** UPDATE with what is still to fetch, after a check or after a run that did not finish. */
  function offerUpdate(files, checked = files, updatesOnly = false) {
    page.pendingFiles = files;
    setButtonMode(true);
    setBothBars(0);
    showStats(null);
    showSummary(withFolderProblem(pendingSummary(files, checked, updatesOnly)));
  }

  /**
   * UPDATE again after a run that failed: the bars, percentage and sizes it reached stay, and the
   * line says what is in and that the next run resumes.
   */
  function offerResume(files) {
    page.pendingFiles = files;
    setButtonMode(true);
    const p = page.lastProgress;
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
    showStats(null);
    showSummary(withFolderProblem(incompleteSummary(missing)));
  }

  /** A folder the launcher cannot write says so before UPDATE is pressed. */
  function withFolderProblem(text) {
    return page.folderProblem ? folderProblemLine(page.folderProblem) : text;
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
        result = { filesToDownload: scan ? scan.filesToDownload : undefined };
      } else {
        result = await invoke('check_for_updates', {});
      }
      page.lastCheckList = Array.isArray(result && result.filesToDownload) ? result.filesToDownload : [];
      noteCheckResult(result);
      const updatesOnly = isChecked('download-updates-only', false);
      const selected = selectFiles(page.lastCheckList, updatesOnly);
      const upToDate = (result && result.upToDate === true) || page.lastCheckList.length === 0;
      // What "Download only updates" leaves out: the base game, which PLAY needs all the same.
      page.missingBase = upToDate || !updatesOnly ? [] : page.lastCheckList.filter((f) => f && f.source !== 'updates');

      setPlaceholder('last-checked-label', 'Done.');
      writeStored(storage, STORAGE_KEYS.lastChecked, nowIso());

      const toFetch = selected.length > 0 ? selected : page.missingBase;
      notify('checked', { files: upToDate ? 0 : toFetch.length });
      if (upToDate) {
        fillBars();
        setButtonMode(false);
        page.pendingFiles = [];
        page.missingBase = [];
        refreshTime('last-updated-label', STORAGE_KEYS.lastUpdated);
        showSummary('');
      } else if (selected.length === 0) {
        // Only base files differ and the setting skips them: never a PLAY that cannot start.
        offerIncomplete(page.missingBase);
      } else if (!updatesOnly && page.whole && result && Number(result.totalFiles) === page.lastCheckList.length) {
        offerWholeGame(selected, result);
      } else {
        offerUpdate(selected, page.lastCheckList, updatesOnly);
      }
      showUpdatesOnlyNote();
      setState('idle');
      setBusy(false);
    } catch (err) {
      const message = errorText(err);
      setPlaceholder('last-checked-label', `Error: ${message}`);
      notify('failed', { what: 'check' });
      showError(message, { retry: () => check(withScan), offerPlay: true });
      setState('error');
      setBusy(false);
      if (page.updateMode) showSummary(pendingSummary(page.pendingFiles, page.pendingFiles));
    }
  }

  /** What a check's answer says beside its list: the folder's writability and the game's size. */
  function noteCheckResult(result) {
    page.folderProblem = result && typeof result.folderNotWritable === 'string' ? result.folderNotWritable : '';
    const files = Number(result && result.totalFiles) || 0;
    if (files > 0) page.whole = { files, bytes: Number(result.totalBytes) || 0 };
  }

  /**
   * The first install: nothing of the game is in the folder. The line says that the whole game
   * comes, its size, and the room on the disk when the check measured it.
   */
  function offerWholeGame(files, result) {
    page.pendingFiles = files;
    setButtonMode(true);
    setBothBars(0);
    showStats(null);
    const free = result && Number.isFinite(Number(result.freeBytes)) ? Number(result.freeBytes) : null;
    showSummary(withFolderProblem(wholeGameSummary(files, free)));
  }

  /** UPDATE: fetch the files the last check selected. */
  async function download() {
    if (isBusy() || !page.updateMode || page.pendingFiles.length === 0) return;
    const files = page.pendingFiles;
    beginRun('updating');
    notify('download-started', { files: files.length });
    setCancellable(true);
    try {
      await invoke('download_updates', {
        args: { filesToDownload: files, speedLimitMbps: speedLimit() },
      });
      setState('idle');
      setBusy(false);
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
        showError(message, { retry: () => download() });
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
    writeStored(storage, STORAGE_KEYS.lastUpdated, nowIso());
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
      setCancellable(true);
      await invoke('download_updates', {
        args: { filesToDownload: list, speedLimitMbps: speedLimit() },
      });
      notify('complete');
      fillBars();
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
        showError(message, list ? { retry: () => download() } : { retry: () => repair(mode) });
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
      if (cause && cause.cause === 'no-game') showError(message, { retry: () => check(true), retryLabel: 'Check files' });
      else showError(message);
    } finally {
      // A second press of a double click can reach the page after the window manager reported
      // the window down (the click and the answer travel apart): PLAY stays taken a moment more.
      if (started) timer.set(() => { page.launching = false; }, PLAY_HOLD_MS);
      else page.launching = false;
    }
    return undefined;
  }

  function onProgress(p) {
    if (!p) return;
    const previous = page.lastProgress;
    if (page.state === 'updating') page.lastProgress = p;
    const waiting = typeof p.status === 'string' && p.status !== '';
    if (page.state === 'updating') {
      watchForStall();
      // Between attempts the run says what it waits for; once bytes move again the time shows.
      if (waiting) setWaiting(p.status);
      else if (!previous || p.totalBytesDownloaded !== previous.totalBytesDownloaded || previous.status) setWaiting('');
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

    refreshTime('last-checked-label', STORAGE_KEYS.lastChecked);
    refreshTime('last-updated-label', STORAGE_KEYS.lastUpdated);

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

    applySettings({ keepSpeedWhenUnset: true });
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
    return new Promise((resolve) => nextFrame(resolve))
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
