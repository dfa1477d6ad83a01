// The page's only road to the native side. The window injects `__TAVRIN__`
// before any page script runs; this module gives the controller a narrow,
// replaceable interface over it (tests hand the controller a fake instead).

const MISSING = 'The launcher bridge is not available';

function rejectMissing() {
  return Promise.reject(MISSING);
}

/** Calls a native function and always yields a promise, even if it throws. */
function call(fn, thisArg, ...args) {
  try {
    return Promise.resolve(fn.apply(thisArg, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

export function createBridge(native = globalThis.__TAVRIN__) {
  const has = (obj, name) => Boolean(obj) && typeof obj[name] === 'function';
  const win = native && native.window;
  const winOp = (name) => () => (has(win, name) ? call(win[name], win) : rejectMissing());

  return {
    /** Resolves with the command's JSON value; rejects with its error text. */
    invoke(command, args = {}) {
      return has(native, 'invoke') ? call(native.invoke, native, command, args) : rejectMissing();
    },
    /** Resolves to an unlisten function; the handler receives `{ event, payload }`. */
    listen(eventName, handler) {
      return has(native, 'listen') ? call(native.listen, native, eventName, handler) : rejectMissing();
    },
    window: {
      center: winOp('center'),
      show: winOp('show'),
      minimize: winOp('minimize'),
      close: winOp('close'),
      /** While on, a close from outside the page comes to it as the event "close-requested". */
      askBeforeClose: (on) =>
        has(win, 'askBeforeClose') ? call(win.askBeforeClose, win, Boolean(on)) : rejectMissing(),
    },
    openUrl(url) {
      return has(native, 'openUrl') ? call(native.openUrl, native, url) : rejectMissing();
    },
  };
}
