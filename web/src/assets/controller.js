// The launcher screen's controller: start-up check, UPDATE/PLAY, repairs,
// the download panel and the two dialogs.
//
// Everything outside the page's own document comes in through the options
// (bridge, storage, clock, frame and timer functions), so the same code runs
// in the window and against fakes in the unit tests. `notify(milestone, detail)`
// hears a run's milestones ("checking", "checked" {files}, "download-started"
// {files}, "progress" {percent, progress}, "complete", "failed" {what}); the
// page speaks them to screen readers (a11y.js).

import { CANCELLED_TEXT, PLAY_STILL_WORKS, explainError } from './errors.js';
import { fileNameOf, formatRelativeTime, formatRemaining, formatSize, formatSpeed } from './format.js';
import {
  STORAGE_KEYS,
  clampPercent,
  createProgressTracker,
  errorText,
  isBlockedKey,
  loadSettings,
  parseSpeedLimit,
  readSpeedLimit,
  readStored,
  selectFiles,
  writeStored,
} from './state.js';
import { checkProgressPercent, checkProgressText, fullRepairQuestion, pendingSummary } from './status.js';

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
    // What the error dialog's Retry runs (a failed check), while that dialog shows.
    retry: null,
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
  function showError(text, { retry = null, offerPlay = false } = {}) {
    const message = byId('error-modal-message');
    // Error texts come from the network and the file system: never markup.
    if (message) message.textContent = text;
    const explained = explainError(text);
    showLine('error-modal-hint', explained ? explained.line : '');
    showLine('error-modal-note', '');
    page.retry = retry;
    const retryBtn = byId('error-modal-retry');
    if (retryBtn) retryBtn.hidden = !retry;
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

  /** The full repair's question; resolves true when the player confirms. */
  function confirmFullRepair() {
    const modal = byId('confirm-modal');
    if (!modal) return Promise.resolve(true);
    // Already asking: the open question answers for both.
    if (page.answerConfirm) return Promise.resolve(false);
    setText('confirm-modal-message', fullRepairQuestion(page.whole));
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
    }
    const panel = doc.querySelector('.download-panel');
    if (panel) panel.classList.toggle('download-cancellable', on);
    if (!on) stopStallWatch();
  }

  function pressCancel() {
    const btn = byId('cancel-btn');
    if (!btn || btn.hidden || btn.disabled) return;
    // One request is enough; the run ends at its next test of the flag.
    btn.disabled = true;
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
  const speedLimit = () => {
    const input = byId('limit-download-speed');
    return parseSpeedLimit(input ? input.value : '');
  };

  /** Marks a speed-limit text that gives no number, next to the field. */
  function markSpeedLimit() {
    const input = byId('limit-download-speed');
    const mark = byId('limit-download-speed-error');
    if (!input || !mark) return;
    const { valid } = readSpeedLimit(input.value);
    mark.hidden = valid;
    if (valid) input.removeAttribute('aria-invalid');
    else input.setAttribute('aria-invalid', 'true');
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
  }

  function bindSettingsInputs() {
    on('limit-download-speed', 'input', (e) => {
      writeStored(storage, STORAGE_KEYS.speedLimit, e.target.value);
      markSpeedLimit();
    });
    on('download-updates-only', 'change', (e) =>
      writeStored(storage, STORAGE_KEYS.updatesOnly, e.target.checked ? 'true' : 'false'),
    );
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
    setBothBars(0);
    showStats(null);
    showSummary('');
  }

  /** UPDATE with what is still to fetch, after a check or after a run that did not finish. */
  function offerUpdate(files, checked = files, updatesOnly = false) {
    page.pendingFiles = files;
    setButtonMode(true);
    setBothBars(0);
    showStats(null);
    showSummary(pendingSummary(files, checked, updatesOnly));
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
      const updatesOnly = isChecked('download-updates-only', false);
      const selected = selectFiles(page.lastCheckList, updatesOnly);

      setPlaceholder('last-checked-label', 'Done.');
      writeStored(storage, STORAGE_KEYS.lastChecked, nowIso());

      const upToDate = (result && result.upToDate === true) || selected.length === 0;
      notify('checked', { files: upToDate ? 0 : selected.length });
      if (upToDate) {
        fillBars();
        setButtonMode(false);
        page.pendingFiles = [];
        refreshTime('last-updated-label', STORAGE_KEYS.lastUpdated);
        // Up to date, or everything found was a base file that "Download only updates" skips.
        showSummary(result && result.upToDate === true ? '' : pendingSummary([], page.lastCheckList, updatesOnly));
      } else {
        offerUpdate(selected, page.lastCheckList, updatesOnly);
      }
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

  /** UPDATE: fetch the files the last check selected. */
  async function download() {
    if (isBusy() || !page.updateMode || page.pendingFiles.length === 0) return;
    beginRun('updating');
    notify('download-started', { files: page.pendingFiles.length });
    setCancellable(true);
    try {
      await invoke('download_updates', {
        args: { filesToDownload: page.pendingFiles, speedLimitMbps: speedLimit() },
      });
      setCancellable(false);
      notify('complete');
      setState('idle');
      setBusy(false);
      markUpdated();
    } catch (err) {
      setCancellable(false);
      // Update mode and the pending files stay, so UPDATE can simply be pressed again: the
      // native side skips the files that already match their entries.
      const message = errorText(err);
      const cancelled = message === CANCELLED_TEXT;
      if (!cancelled) {
        notify('failed', { what: 'download' });
        showError(message);
      }
      setState(cancelled ? 'idle' : 'error');
      setBusy(false);
      offerUpdate(page.pendingFiles);
    }
  }

  /** After a download that ended well: PLAY, nothing pending, and the time remembered. */
  function markUpdated() {
    setButtonMode(false);
    page.pendingFiles = [];
    writeStored(storage, STORAGE_KEYS.lastUpdated, nowIso());
    setPlaceholder('last-updated-label', 'just now');
  }

  /** Quick (hash) or full (everything) repair, followed by the download it calls for. */
  async function repair(mode) {
    if (isBusy()) return;
    closeSettings();
    // One click away from fetching the whole client again: ask first.
    if (mode === 'full' && !(await confirmFullRepair())) return;
    if (isBusy()) return;
    beginRun('checking');
    notify('checking');
    let phase = 'check';
    let list = null;
    try {
      const result = await invoke('repair_check', { args: { mode } });
      page.lastCheckList = Array.isArray(result && result.filesToDownload) ? result.filesToDownload : [];
      notify('checked', { files: page.lastCheckList.length });
      if (page.lastCheckList.length === 0) {
        fillBars();
        setButtonMode(false);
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
      setCancellable(false);
      notify('complete');
      fillBars();
      markUpdated();
    } catch (err) {
      setCancellable(false);
      const message = errorText(err);
      if (message !== CANCELLED_TEXT) {
        notify('failed', { what: phase });
        showError(message);
      }
      // A repair download that did not finish leaves UPDATE with its list, so the next press
      // resumes it instead of starting the repair over.
      if (list) offerUpdate(list);
    }
    setState('idle');
    setBusy(false);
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
      showError(errorText(err));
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
    if (page.state === 'updating') watchForStall();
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
    on('titlebar-close', 'click', () => ignore(bridge.window.close()));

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
      .then(() => check(false));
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
