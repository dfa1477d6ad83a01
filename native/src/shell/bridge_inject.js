// The page-side half of the launcher's bridge, injected into the top frame before any page
// script runs. At start-up the native side fills in SECRET (fresh for every run: it accepts
// only messages that carry it, and only this copy of the script knows it) and the name of the
// message handler the script posts to; the placeholders appear nowhere else in this file.
//
// window.__TAVRIN__:
//   invoke(command, args = {}) -> Promise: resolves with the command's JSON value, rejects with
//                                 its error text (a string), or with {message, kind} when the
//                                 command named the kind of failure (a code the page acts on)
//   listen(event, handler)     -> Promise of an unlisten function; handler({event, payload})
//   window.center() / show() / minimize() / close() / startDragging() -> Promise
//   window.askBeforeClose(on)  -> Promise: while on, the window manager's close (Alt+F4, its
//                                 close button) does not close the window but sends the event
//                                 "close-requested"; the page's own close() always closes
//   openUrl(url)               -> Promise (http:, https:, mailto:, tel: only)
// Plus two document listeners: links that would open a new browsing context (or are clicked
// with Ctrl or Shift) go to the system's handler, and a primary press on an element that itself
// carries data-drag-region (not "false") starts moving the window.
//
// Each message is posted as JSON text; the reply is the text {"ok":VALUE} or
// {"error":"TEXT"[,"kind":"KIND"]}.
// Everything the script relies on is captured before page scripts run, so a page that replaces
// JSON or the channel later cannot read the secret or forge replies.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TAVRIN__')) return;

  const SECRET = '@@SECRET@@';
  const OPENABLE = ['http:', 'https:', 'mailto:', 'tel:'];
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const PromiseCtor = Promise;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers['@@CHANNEL@@'];
  const post = channel ? channel.postMessage.bind(channel) : null;

  const errorText = (error) =>
    typeof error === 'string' ? error : (error && error.message) ? String(error.message) : String(error);

  function send(message) {
    if (!post) return PromiseCtor.reject('The launcher bridge is not connected');
    message.secret = SECRET;
    let text;
    try {
      text = stringify(message);
    } catch (error) {
      return PromiseCtor.reject(errorText(error));
    }
    return new PromiseCtor((resolve, reject) => {
      post(text).then((reply) => {
        let answer;
        try {
          answer = parse(reply);
        } catch (error) {
          reject('Malformed answer from the launcher');
          return;
        }
        if (answer !== null && typeof answer === 'object' && hasOwn.call(answer, 'ok')) resolve(answer.ok);
        else if (answer && typeof answer.error === 'string' && typeof answer.kind === 'string')
          reject(Object.freeze({ message: answer.error, kind: answer.kind }));
        else reject(answer && typeof answer.error === 'string' ? answer.error : 'Unknown error');
      }, (error) => reject(errorText(error)));
    });
  }

  const listeners = new Map();
  let nextListener = 1;

  function listen(event, handler) {
    if (typeof handler !== 'function') return PromiseCtor.reject('listen needs a handler function');
    const name = String(event);
    const id = nextListener++;
    let forEvent = listeners.get(name);
    if (!forEvent) {
      forEvent = new Map();
      listeners.set(name, forEvent);
    }
    forEvent.set(id, handler);
    const unlisten = () => {
      const current = listeners.get(name);
      if (!current) return;
      current.delete(id);
      if (current.size === 0) listeners.delete(name);
    };
    return PromiseCtor.resolve(unlisten);
  }

  // Called by the native side with the event name and the payload's JSON text.
  function deliver(event, payloadText) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    let payload;
    try {
      payload = parse(payloadText);
    } catch (error) {
      return;
    }
    for (const handler of Array.from(forEvent.values())) {
      try {
        handler({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  const windowOp = (op) => () => send({ kind: 'window', op });
  const win = Object.freeze({
    center: windowOp('center'),
    show: windowOp('show'),
    minimize: windowOp('minimize'),
    close: windowOp('close'),
    startDragging: windowOp('start_dragging'),
    askBeforeClose: (on) => send({ kind: 'window', op: on ? 'ask_before_close' : 'close_without_asking' }),
  });

  function openUrl(url) {
    return send({ kind: 'open_url', url: String(url) });
  }

  const bridge = {
    invoke(command, args) {
      return send({ kind: 'invoke', cmd: String(command), args: args === undefined ? {} : args });
    },
    listen,
    window: win,
    openUrl,
  };
  Object.defineProperty(bridge, '__event', { value: deliver });
  Object.defineProperty(window, '__TAVRIN__', { value: Object.freeze(bridge), enumerable: true });

  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(
      (node) => node && node.nodeName && node.nodeName.toUpperCase() === 'A');
    if (!anchor || typeof anchor.href !== 'string' || anchor.href === '') return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch (error) {
      return;
    }
    if (!OPENABLE.includes(url.protocol)) return;
    event.preventDefault();
    openUrl(url.href).catch(() => {});
  });

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!target || typeof target.getAttribute !== 'function') return;
    const mark = target.getAttribute('data-drag-region');
    if (mark === null || mark === 'false') return;
    event.preventDefault();
    win.startDragging().catch(() => {});
  });
})();
