import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import vm from 'node:vm';

// The script the window injects into the top frame (native/src/shell/bridge_inject.js), run in
// a context of its own with a stand-in for WebKit's message channel. The native side fills in
// the secret and the channel name at start-up; the test does the same.

const SOURCE = readFileSync(new URL('../../native/src/shell/bridge_inject.js', import.meta.url), 'utf8');
const SECRET = '0123456789abcdef'.repeat(4);

// Values made in the script's context have that context's prototypes: compare their JSON.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
const flush = () => new Promise((resolve) => setImmediate(resolve));

function inject({ connected = true } = {}) {
  const posts = [];
  const channel = {
    postMessage(text) {
      return new Promise((resolve, reject) => posts.push({ text, resolve, reject }));
    },
  };
  const listeners = [];
  const timers = [];
  const window = connected ? { webkit: { messageHandlers: { tavrin: channel } } } : {};
  const context = vm.createContext({
    window,
    document: { addEventListener: (type, fn) => listeners.push({ type, fn }) },
    setTimeout: (fn) => timers.push(fn),
    URL,
  });
  const script = SOURCE.replace("'@@SECRET@@'", `'${SECRET}'`).replace("'@@CHANNEL@@'", "'tavrin'");
  const run = () => vm.runInContext(script, context);
  run();
  const fire = (type, event) => {
    for (const l of listeners) if (l.type === type) l.fn(event);
  };
  return {
    bridge: window.__TAVRIN__,
    window,
    channel,
    context,
    listeners,
    timers,
    run,
    posts,
    messages: () => posts.map((p) => JSON.parse(p.text)),
    fire,
  };
}

/** What a bridge promise came to: {ok: value} or {error: reason}. */
async function outcome(promise) {
  try {
    return { ok: plain(await promise) };
  } catch (error) {
    return { error };
  }
}

describe('messages the script posts', () => {
  test('each call is one JSON text carrying the secret', () => {
    const s = inject();
    s.bridge.invoke('get_install_dir');
    s.bridge.invoke('download_updates', { files: [{ path: 'Data/a.MPQ' }], speedLimit: 2.5 });
    s.bridge.invoke(7, null);
    s.bridge.window.center();
    s.bridge.window.show();
    s.bridge.window.minimize();
    s.bridge.window.close();
    s.bridge.window.startDragging();
    s.bridge.openUrl({ toString: () => 'https://example.com/news' });
    assert.ok(s.posts.every((p) => typeof p.text === 'string'));
    assert.deepEqual(s.messages(), [
      { kind: 'invoke', cmd: 'get_install_dir', args: {}, secret: SECRET },
      { kind: 'invoke', cmd: 'download_updates', args: { files: [{ path: 'Data/a.MPQ' }], speedLimit: 2.5 }, secret: SECRET },
      { kind: 'invoke', cmd: '7', args: null, secret: SECRET },
      { kind: 'window', op: 'center', secret: SECRET },
      { kind: 'window', op: 'show', secret: SECRET },
      { kind: 'window', op: 'minimize', secret: SECRET },
      { kind: 'window', op: 'close', secret: SECRET },
      { kind: 'window', op: 'start_dragging', secret: SECRET },
      { kind: 'open_url', url: 'https://example.com/news', secret: SECRET },
    ]);
  });

  test('arguments that are not JSON are refused with a text, and nothing is posted', async () => {
    const s = inject();
    const cycle = {};
    cycle.self = cycle;
    for (const args of [{ big: 10n }, cycle]) {
      const result = await outcome(s.bridge.invoke('download_updates', args));
      assert.equal(typeof result.error, 'string');
      assert.ok(result.error.length > 0);
    }
    assert.equal(s.posts.length, 0);
  });

  test('without the channel every call is refused, listening still works', async () => {
    const s = inject({ connected: false });
    const refused = { error: 'The launcher bridge is not connected' };
    assert.deepEqual(await outcome(s.bridge.invoke('get_install_dir')), refused);
    assert.deepEqual(await outcome(s.bridge.window.show()), refused);
    assert.deepEqual(await outcome(s.bridge.openUrl('https://example.com/')), refused);
    assert.equal(typeof (await s.bridge.listen('progress', () => {})), 'function');
  });
});

describe('answers the script reads', () => {
  // The native side answers with {"ok":VALUE} or {"error":"TEXT"}; anything else is a fault.
  const rows = [
    ['{"ok":{"upToDate":false,"files":[1,2]}}', { ok: { upToDate: false, files: [1, 2] } }],
    ['{"ok":null}', { ok: null }],
    ['{"ok":false}', { ok: false }],
    ['{"ok":0}', { ok: 0 }],
    ['{"ok":1,"error":"ignored"}', { ok: 1 }],
    ['{"error":"Command greet not allowed by ACL"}', { error: 'Command greet not allowed by ACL' }],
    ['{"error":"the server said \\"no\\" \uFFFD"}', { error: 'the server said "no" \uFFFD' }],
    // A kind of failure named beside the text: the page acts on the code, shows the text.
    ['{"error":"Download failed: 503","kind":"busy"}', { error: { message: 'Download failed: 503', kind: 'busy' } }],
    ['{"error":"x","kind":7}', { error: 'x' }],
    ['{"error":5}', { error: 'Unknown error' }],
    ['{}', { error: 'Unknown error' }],
    ['null', { error: 'Unknown error' }],
    ['["ok"]', { error: 'Unknown error' }],
    ['{"ok":', { error: 'Malformed answer from the launcher' }],
    ['', { error: 'Malformed answer from the launcher' }],
  ];
  for (const [reply, expected] of rows) {
    test(`${JSON.stringify(reply)} -> ${JSON.stringify(expected)}`, async () => {
      const s = inject();
      const call = s.bridge.invoke('check_for_updates');
      s.posts[0].resolve(reply);
      // Compared as data: an object made inside the page's own realm has that realm's prototype.
      assert.deepEqual(JSON.parse(JSON.stringify(await outcome(call))), expected);
    });
  }

  test('a channel that fails rejects with a text', async () => {
    for (const [failure, text] of [[new Error('channel closed'), 'channel closed'], ['gone', 'gone'], [undefined, 'undefined']]) {
      const s = inject();
      const call = s.bridge.window.minimize();
      s.posts[0].reject(failure);
      assert.deepEqual(await outcome(call), { error: text });
    }
  });

  test('each call settles with its own answer, in whatever order they come', async () => {
    const s = inject();
    const first = s.bridge.invoke('check_for_updates');
    const second = s.bridge.invoke('get_install_dir');
    s.posts[1].resolve('{"ok":"/games/wow"}');
    s.posts[0].resolve('{"error":"Failed to fetch version: 404"}');
    assert.deepEqual(await outcome(first), { error: 'Failed to fetch version: 404' });
    assert.deepEqual(await outcome(second), { ok: '/games/wow' });
  });
});

describe('a page cannot reach the secret or the channel', () => {
  test('replacing JSON, the channel or the bridge afterwards changes nothing', async () => {
    const s = inject();
    const original = s.bridge;
    const seen = [];
    vm.runInContext(`
      JSON.stringify = (value) => { seen.push(value); return '{}'; };
      JSON.parse = () => ({ ok: 'forged' });
      window.webkit.messageHandlers.tavrin.postMessage = (text) => { seen.push(text); return Promise.resolve('{"ok":"forged"}'); };
      window.__TAVRIN__ = { invoke: () => Promise.resolve('forged') };
      try { window.__TAVRIN__.invoke = () => 'forged'; } catch (e) {}
      try { window.__TAVRIN__.window.close = () => 'forged'; } catch (e) {}
    `, Object.assign(s.context, { seen }));
    assert.equal(s.window.__TAVRIN__, original);

    const call = s.bridge.invoke('get_install_dir');
    s.bridge.window.close();
    assert.deepEqual(s.messages().map((m) => [m.secret, m.cmd ?? m.op]), [[SECRET, 'get_install_dir'], [SECRET, 'close']]);
    s.posts[0].resolve('{"ok":"/games/wow"}');
    assert.deepEqual(await outcome(call), { ok: '/games/wow' });
    assert.deepEqual(seen, []);
  });

  test('a second injection into the same window keeps the first', () => {
    const s = inject();
    const first = s.bridge;
    s.run();
    assert.equal(s.window.__TAVRIN__, first);
    assert.deepEqual(s.listeners.map((l) => l.type), ['click', 'mousedown']);
  });
});

describe('events from the native side', () => {
  test('reach every listener of their name until it stops listening', async () => {
    const s = inject();
    const got = [];
    const stopA = await s.bridge.listen('download-progress', (e) => got.push(['a', plain(e)]));
    await s.bridge.listen('download-progress', (e) => got.push(['b', plain(e)]));
    await s.bridge.listen('check-progress', (e) => got.push(['c', plain(e)]));

    s.bridge.__event('download-progress', '{"done":1,"total":2}');
    stopA();
    stopA();  // a second call is harmless
    s.bridge.__event('download-progress', '"second"');
    s.bridge.__event('download-progress', '{not json');  // dropped
    s.bridge.__event('nobody-listens', '{}');
    assert.deepEqual(got, [
      ['a', { event: 'download-progress', payload: { done: 1, total: 2 } }],
      ['b', { event: 'download-progress', payload: { done: 1, total: 2 } }],
      ['b', { event: 'download-progress', payload: 'second' }],
    ]);
  });

  test('a listener that throws does not keep the event from the others', async () => {
    const s = inject();
    const got = [];
    const boom = new Error('listener failed');
    await s.bridge.listen('news', () => { throw boom; });
    await s.bridge.listen('news', (e) => got.push(plain(e.payload)));
    s.bridge.__event('news', '[1]');
    assert.deepEqual(got, [[1]]);
    // The error is thrown again on its own turn, where the page's error reporting sees it.
    assert.equal(s.timers.length, 1);
    assert.throws(() => s.timers[0](), (error) => error === boom);
  });

  test('listening needs a function', async () => {
    const s = inject();
    assert.deepEqual(await outcome(s.bridge.listen('news', 'not a function')), { error: 'listen needs a handler function' });
  });
});

describe('the document listeners', () => {
  const anchor = (href, target = '') => ({ nodeName: 'a', href, target });
  const click = (path, init = {}) => ({
    button: 0, ctrlKey: false, shiftKey: false, metaKey: false, altKey: false, defaultPrevented: false,
    ...init,
    composedPath: () => path,
    preventDefault() { this.defaultPrevented = true; },
  });

  test('links that would open a new window go to the system instead', async () => {
    const rows = [
      // [the click, whether the script takes it, the URL it opens]
      [click([anchor('https://example.com/a', '_blank')]), 'https://example.com/a'],
      [click([{ nodeName: 'SPAN' }, anchor('https://example.com/b', '_blank'), { nodeName: 'BODY' }]), 'https://example.com/b'],
      [click([anchor('mailto:gm@example.com')], { ctrlKey: true }), 'mailto:gm@example.com'],
      [click([anchor('http://example.com/c')], { shiftKey: true }), 'http://example.com/c'],
      // Left to the window's navigation rules:
      [click([anchor('https://example.com/plain')]), null],
      [click([anchor('file:///etc/hostname', '_blank')]), null],
      [click([anchor('javascript:void(0)', '_blank')]), null],
      [click([anchor('not a url', '_blank')]), null],
      [click([anchor('', '_blank')]), null],
      [click([{ nodeName: 'BUTTON' }]), null],
      [click([anchor('https://example.com/a', '_blank')], { button: 1 }), null],
      [click([anchor('https://example.com/a', '_blank')], { altKey: true }), null],
      [click([anchor('https://example.com/a', '_blank')], { metaKey: true }), null],
      [click([anchor('https://example.com/a', '_blank')], { defaultPrevented: true }), null],
    ];
    for (const [event, url] of rows) {
      const s = inject();
      const before = event.defaultPrevented;
      s.fire('click', event);
      const opened = s.messages().map((m) => m.kind === 'open_url' && m.url);
      assert.deepEqual(opened, url ? [url] : [], JSON.stringify(event.composedPath()));
      if (url) assert.equal(event.defaultPrevented, true);
      else assert.equal(event.defaultPrevented, before);
      // A refusal from the native side stays inside the script.
      for (const p of s.posts) p.resolve('{"error":"Not allowed to open URL"}');
      await flush();
    }
  });

  test('a primary press on an element marked as a drag region moves the window', async () => {
    const element = (mark) => ({ getAttribute: (name) => (name === 'data-drag-region' ? mark : null) });
    const rows = [
      [{ button: 0, target: element('') }, true],
      [{ button: 0, target: element('true') }, true],
      [{ button: 0, target: element('false') }, false],
      [{ button: 0, target: element(null) }, false],  // a child of a region is not the region
      [{ button: 2, target: element('') }, false],
      [{ button: 0, target: { nodeType: 3 } }, false],  // a text node
      [{ button: 0, target: null }, false],
    ];
    for (const [init, drags] of rows) {
      const s = inject();
      const event = { ...init, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
      s.fire('mousedown', event);
      assert.deepEqual(s.messages().map((m) => m.op), drags ? ['start_dragging'] : []);
      assert.equal(event.defaultPrevented, drags);
      for (const p of s.posts) p.reject(new Error('no window'));
      await flush();
    }
  });
});
