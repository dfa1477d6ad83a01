// Keyboard and screen-reader support of the launcher screen: focus kept inside the open dialog
// and given back when it closes, the tab list's arrow keys and selection state, and the spoken
// milestones of a check or download.
//
// It reads the page's state from the document itself (which dialogs are open, which tab is
// active, which controls are disabled), so the controller only reports milestones, and a dialog
// added to the markup later is trapped like the others as long as it is marked aria-modal.
// `sync()` must run after the document changed; in the window a MutationObserver calls it.

import { formatSizeOf } from './format.js';

/** Every modal dialog of the page, open or not. */
export const DIALOG_SELECTOR = '[aria-modal="true"]';
const TABBABLE_SELECTOR = 'button, input, select, textarea, a[href], [tabindex]';
// The class that the page's fade-out puts on an overlay that is closing.
const CLOSING_CLASS = 'fade-out';
const HISTORY = 8;
// On the document element while the player moves by keyboard: the focused control shows its ring.
export const KEYBOARD_CLASS = 'keyboard-focus';
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

/**
 * A progress bar's spoken value: "120 of 303 MB", by the screen's unit rule (format.js).
 * Absent or negative counts read as 0.
 */
export function formatProgressValue(done, total) {
  return formatSizeOf(done, total);
}

const ancestors = function* (el) {
  for (let n = el; n && n.nodeType === 1; n = n.parentNode) yield n;
};

/** Laid out on the screen (not display:none). Without layout information (tests) everything is. */
const laidOut = (el) => typeof el.getClientRects !== 'function' || el.getClientRects().length > 0;

export function createAccessibility(options) {
  // The main action, whichever of them shows: where the focus goes when it has nowhere else.
  const { doc, isVisible = laidOut, mainActions = ['cancel-btn', 'play-btn'] } = options;
  const openers = new Map(); // open dialog -> element to give the focus back to
  const history = []; // recently focused elements, newest last
  let open = [];
  let lostFrom = null; // a control that lost the focus by being disabled or hidden
  let lastSpoken = '';

  const active = () => {
    const el = doc.activeElement;
    return el && el !== doc.body && el !== doc.documentElement ? el : null;
  };

  const isShown = (el) => {
    for (const n of ancestors(el)) if (n.hidden) return false;
    return isVisible(el);
  };

  const canFocus = (el) =>
    Boolean(el) && el.isConnected !== false && !el.disabled && isShown(el) && typeof el.focus === 'function';

  const isOpenDialog = (dialog) => {
    for (const n of ancestors(dialog)) {
      if (n.hidden || n.classList.contains(CLOSING_CLASS)) return false;
    }
    return true;
  };

  /** The open dialogs in document order: the last one lies on top. */
  const openDialogs = () => [...doc.querySelectorAll(DIALOG_SELECTOR)].filter(isOpenDialog);

  function tabbables(container) {
    return [...container.querySelectorAll(TABBABLE_SELECTOR)].filter((el) => {
      if (el.getAttribute('tabindex') === '-1') return false;
      if (el.localName === 'input' && el.getAttribute('type') === 'hidden') return false;
      return canFocus(el);
    });
  }

  function focus(el) {
    if (canFocus(el)) el.focus();
    return canFocus(el);
  }

  // ----- dialogs -------------------------------------------------------------

  /**
   * Tab and Shift+Tab cycle through the controls of the dialog on top, or of the page when none is
   * open (the window buttons included). The page never lets the key go: past its last control the
   * web view would hand the focus to the window itself, where it shows nowhere and Enter does
   * nothing, and the next press would land somewhere the player did not expect.
   */
  function onTab(e) {
    const dialogs = openDialogs();
    const top = dialogs[dialogs.length - 1];
    e.preventDefault();
    const closed = [...doc.querySelectorAll(DIALOG_SELECTOR)].filter((d) => !dialogs.includes(d));
    const list = top
      ? tabbables(top)
      : tabbables(doc.body).filter((el) => !closed.some((dialog) => dialog.contains(el)));
    if (list.length === 0) return;
    const at = list.indexOf(active());
    const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
    list[next].focus();
  }

  /**
   * The control the focus goes back to when `dialog` closes: the last one focused outside it. A
   * control of a dialog that was already open beneath counts (a question asked over the settings
   * gives the focus back to the button that asked it); one of a dialog opened together with this
   * one does not.
   */
  function openerFor(dialog, openedNow) {
    for (let i = history.length - 1; i >= 0; i--) {
      const el = history[i];
      if (!dialog.contains(el) && !openedNow.some((d) => d !== dialog && d.contains(el))) return el;
    }
    return null;
  }

  /** Brings focus and the record of openers up to date with what the document shows now. */
  function sync() {
    const now = openDialogs();
    const openedNow = now.filter((dialog) => !open.includes(dialog));
    for (const dialog of openedNow) {
      openers.set(dialog, openerFor(dialog, openedNow));
      if (!dialog.contains(active())) {
        const first = tabbables(dialog)[0];
        if (first) first.focus();
      }
    }
    for (const dialog of open) {
      if (now.includes(dialog)) continue;
      const opener = openers.get(dialog);
      openers.delete(dialog);
      const current = active();
      // Only a focus that went with the dialog (or went nowhere) is brought back.
      if (current && !dialog.contains(current) && canFocus(current)) continue;
      const top = now[now.length - 1];
      if (top && (!opener || !top.contains(opener))) {
        focus(tabbables(top)[0]);
      } else if (!focus(opener) && !focusMainAction()) {
        lostFrom = opener;
      }
    }
    open = now;
    syncTabs();
    restoreLostFocus();
  }

  function focusMainAction() {
    return mainActions.some((id) => focus(doc.getElementById(id)));
  }

  /**
   * The focus is always on a control. One that loses it because it is disabled or hidden during a
   * run (UPDATE, Check files) gets it back when it works again, so the keyboard stays where the
   * player was; meanwhile, and whenever the focus is on nothing (start-up, a control that stays
   * hidden), the main action has it: UPDATE or PLAY, or CANCEL while a download runs.
   */
  function restoreLostFocus() {
    const current = active();
    if (current && canFocus(current)) {
      lostFrom = null;
      return;
    }
    const last = history[history.length - 1];
    if (!lostFrom && last && !canFocus(last)) lostFrom = last;
    if (open.length > 0) return;
    if (lostFrom && focus(lostFrom)) {
      lostFrom = null;
      return;
    }
    if (!lostFrom && last && focus(last)) return;
    focusMainAction();
  }

  function keyboardMode(on) {
    const root = doc.documentElement;
    if (root && root.classList) root.classList.toggle(KEYBOARD_CLASS, on);
  }

  // ----- tabs ----------------------------------------------------------------

  function tabsOf(list) {
    return [...list.querySelectorAll('[role="tab"]')];
  }

  /** aria-selected and a roving tabindex follow the tab the page marks active. */
  function syncTabs() {
    for (const list of doc.querySelectorAll('[role="tablist"]')) {
      for (const tab of tabsOf(list)) {
        const selected = tab.classList.contains('active');
        if (tab.getAttribute('aria-selected') !== String(selected)) tab.setAttribute('aria-selected', String(selected));
        const index = selected ? '0' : '-1';
        if (tab.getAttribute('tabindex') !== index) tab.setAttribute('tabindex', index);
      }
    }
  }

  const TAB_KEYS = {
    ArrowRight: (i, n) => (i + 1) % n,
    ArrowDown: (i, n) => (i + 1) % n,
    ArrowLeft: (i, n) => (i - 1 + n) % n,
    ArrowUp: (i, n) => (i - 1 + n) % n,
    Home: () => 0,
    End: (i, n) => n - 1,
  };

  function onTabListKey(list, e) {
    const move = TAB_KEYS[e.key];
    if (!move || e.altKey || e.ctrlKey || e.metaKey) return;
    const tabs = tabsOf(list).filter((t) => !t.disabled);
    const at = tabs.indexOf(active());
    if (at < 0 || tabs.length === 0) return;
    e.preventDefault();
    const next = tabs[move(at, tabs.length)];
    next.click(); // selection goes through the page's own click handling
    next.focus();
    syncTabs();
  }

  // ----- spoken milestones ----------------------------------------------------

  /** Says `text` through the page's polite live region; the same text twice is said twice. */
  function announce(text) {
    const region = doc.getElementById('announcer');
    if (!region) return;
    const spoken = text === lastSpoken ? `${text}\u00a0` : text;
    region.textContent = spoken;
    lastSpoken = spoken;
  }

  const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
  let nextQuarter = 25;

  const setValueText = (id, text) => {
    const bar = doc.getElementById(id);
    if (!bar) return;
    if (text === null) bar.removeAttribute('aria-valuetext');
    else bar.setAttribute('aria-valuetext', text);
  };

  const clearValueTexts = () => {
    setValueText('overall-progress', null);
    setValueText('current-progress', null);
  };

  /** The controller's report of a run's milestones (see createController's `notify`). */
  function milestone(name, detail = {}) {
    switch (name) {
      case 'checking':
        clearValueTexts();
        announce('Checking for updates\u2026');
        break;
      case 'checked':
        announce(detail.files > 0 ? `${plural(detail.files, 'file', 'files')} to download.` : 'The game is up to date.');
        break;
      case 'download-started':
        nextQuarter = 25;
        clearValueTexts();
        announce(`Download started: ${plural(detail.files, 'file', 'files')}.`);
        break;
      case 'progress': {
        const p = detail.progress || {};
        setValueText('overall-progress', formatProgressValue(p.totalBytesDownloaded, p.totalBytesToDownload));
        setValueText(
          'current-progress',
          p.currentFileTotal > 0 ? formatProgressValue(p.currentFileBytes, p.currentFileTotal) : null,
        );
        let reached = 0;
        while (nextQuarter < 100 && detail.percent >= nextQuarter) {
          reached = nextQuarter;
          nextQuarter += 25;
        }
        if (reached) announce(`${reached}% downloaded.`);
        break;
      }
      case 'complete':
        nextQuarter = 100;
        clearValueTexts();
        announce('Download complete.');
        break;
      case 'failed':
        announce(`${detail.what === 'check' ? 'Check' : 'Download'} failed.`);
        break;
      default:
        break;
    }
  }

  // ----- wiring --------------------------------------------------------------

  function install() {
    doc.addEventListener('focusin', (e) => {
      const el = e.target;
      if (!el || el === doc.body) return;
      const at = history.indexOf(el);
      if (at >= 0) history.splice(at, 1);
      history.push(el);
      if (history.length > HISTORY) history.shift();
    });
    doc.addEventListener('keydown', (e) => {
      // The ring follows the keyboard: from the first key on, the focused control shows where
      // Enter or Space would act (a focus the page moves itself, or one a click left, is not
      // always one the engine marks as :focus-visible).
      if (!MODIFIER_KEYS.has(e.key)) keyboardMode(true);
      // WebKitGTK names Shift+Tab (X's ISO_Left_Tab) by its key code only.
      const tab = e.key === 'Tab' || e.keyCode === 9;
      if (tab && !e.altKey && !e.ctrlKey && !e.metaKey) onTab(e);
    });
    doc.addEventListener('mousedown', () => keyboardMode(false), true);
    for (const list of doc.querySelectorAll('[role="tablist"]')) {
      list.addEventListener('keydown', (e) => onTabListKey(list, e));
      // After the tabs' own click handlers (this one is reached by bubbling).
      list.addEventListener('click', syncTabs);
    }
    open = openDialogs();
    syncTabs();
  }

  return { install, sync, announce, milestone, openDialogs, tabbables };
}

/**
 * Runs `sync` whenever the document shows or hides something, enables or disables a control or
 * changes a class (dialogs open and close through those). Browser only.
 */
export function observeDocument(doc, sync, Observer = globalThis.MutationObserver) {
  if (typeof Observer !== 'function' || !doc.body) return null;
  const observer = new Observer(() => sync());
  observer.observe(doc.body, { subtree: true, attributes: true, attributeFilter: ['hidden', 'class', 'disabled'] });
  return observer;
}
