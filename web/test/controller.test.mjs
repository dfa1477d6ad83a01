import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { FakeEvent } from '../testing/fake-dom.mjs';
import { NOW, TEST_LINKS, deferred, progress, settle, setup } from '../testing/harness.mjs';

const GAME = { path: 'Data/common.MPQ', source: 'game-files', size: 1_000 };
const PATCH = { path: 'Data/patch-T.MPQ', source: 'updates', size: 500 };
const NOW_ISO = new Date(NOW).toISOString();

/** A mouse press on one element and its release on another, as the page sees them. */
function pressAndRelease(pressed, clicked) {
  pressed.dispatchEvent(new FakeEvent('mousedown', { bubbles: true }));
  clicked.dispatchEvent(new FakeEvent('click', { bubbles: true }));
}
const upToDate = () => ({ upToDate: true, filesNeedingUpdate: 0, filesToDownload: [] });
const needs = (...files) => () => ({ upToDate: false, filesNeedingUpdate: files.length, filesToDownload: files });

describe('start-up', () => {
  test('empty storage: status lines, settings defaults and a window shown after centring', async () => {
    const h = setup({ handlers: { check_for_updates: upToDate } });
    const started = h.controller.start();
    // Before the first frame nothing has been asked of the native side but the window and the
    // folder whose storage the page reads.
    assert.deepEqual(h.bridge.commands(), []);
    await settle();
    assert.equal(h.placeholder('last-checked-label'), 'Never');
    assert.equal(h.placeholder('last-updated-label'), 'Never');
    assert.equal(h.byId('limit-download-speed').value, '0');
    assert.equal(h.byId('download-updates-only').checked, false);
    assert.equal(h.byId('delete-cache-before-play').checked, true);
    assert.deepEqual(h.bridge.windowCalls, ['center', 'show']);
    assert.deepEqual(h.bridge.commands(), []);

    h.frame();
    await started;
    assert.deepEqual(h.bridge.commands(), ['check_for_updates', 'fetch_articles']);
    assert.deepEqual(h.bridge.calls.find((c) => c.command === 'check_for_updates').args, {});
  });

  test('stored settings and times are shown', async () => {
    const h = setup({
      handlers: { check_for_updates: needs(PATCH) },
      stored: {
        downloadSpeedLimit: '1.5',
        downloadUpdatesOnly: 'true',
        deleteCacheBeforePlay: 'false',
        'launcher-last-updated': new Date(NOW - 65 * 60 * 1000).toISOString(),
      },
    });
    await h.start();
    assert.equal(h.byId('limit-download-speed').value, '1.5');
    assert.equal(h.byId('download-updates-only').checked, true);
    assert.equal(h.byId('delete-cache-before-play').checked, false);
    assert.equal(h.placeholder('last-updated-label'), '1 hour ago');
  });

  test('the window is still shown when centring fails', async () => {
    const h = setup({ handlers: { check_for_updates: upToDate } });
    h.bridge.window.center = () => Promise.reject('no monitor');
    await h.start();
    assert.deepEqual(h.bridge.windowCalls, ['show']);
  });

  test('listener registration failures do not stop the start-up check', async () => {
    const h = setup({ handlers: { check_for_updates: upToDate } });
    h.bridge.listen = () => Promise.reject('events unavailable');
    await h.start();
    assert.equal(h.playButton().text, 'PLAY');
  });
});

describe('update check', () => {
  test('files to fetch: busy while checking, then UPDATE', async () => {
    const reply = deferred();
    const h = setup({ handlers: { check_for_updates: () => reply.promise } });
    const started = h.controller.start();
    await settle();
    h.frame();
    await settle();

    assert.equal(h.controller.state, 'checking');
    assert.equal(h.placeholder('last-checked-label'), 'Checking\u2026');
    assert.deepEqual(h.busyButtons(), [true, true, true, true, true]);
    assert.equal(h.panelActive(), true);

    reply.resolve(needs(GAME, PATCH)());
    await started;
    assert.deepEqual(h.playButton(), { text: 'UPDATE', ready: true, disabled: false });
    assert.equal(h.controller.state, 'idle');
    assert.deepEqual(h.busyButtons(), [false, false, false, false, false]);
    assert.equal(h.panelActive(), false);
    assert.equal(h.placeholder('last-checked-label'), 'just now');
    assert.equal(h.storage.getItem('launcher-last-checked'), NOW_ISO);
    assert.deepEqual(h.controller.pendingFiles, [GAME, PATCH]);
  });

  test('up to date: PLAY, full bars and the last-updated time read again', async () => {
    const h = setup({
      handlers: { check_for_updates: upToDate },
      stored: { 'launcher-last-updated': new Date(NOW - 3 * 86_400_000).toISOString() },
    });
    await h.start();
    assert.deepEqual(h.playButton(), { text: 'PLAY', ready: true, disabled: false });
    assert.deepEqual(h.bar('overall-progress'), { width: '100%', value: '100', transition: undefined });
    assert.equal(h.bar('current-progress').width, '100%');
    assert.equal(h.text('percent-number'), '100');
    assert.equal(h.placeholder('last-updated-label'), '3 days ago');
  });

  test('upToDate wins even when the list is not empty', async () => {
    const h = setup({ handlers: { check_for_updates: () => ({ upToDate: true, filesToDownload: [PATCH] }) } });
    await h.start();
    assert.equal(h.playButton().text, 'PLAY');
    assert.deepEqual(h.controller.pendingFiles, []);
  });

  test('a failed check shows its text as plain text and leaves a working PLAY', async () => {
    const message = 'Failed to fetch version: <b>host</b> unreachable & gone';
    const h = setup({
      handlers: {
        check_for_updates: () => Promise.reject(message),
        launch_game: () => null,
      },
    });
    await h.start();

    assert.equal(h.errorShown(), true);
    const shown = h.byId('error-modal-message');
    assert.equal(shown.textContent, message);
    assert.equal(shown.children.length, 0, 'the text must not become markup');
    // The text is the dialog's; the status line keeps its time and says the check failed.
    assert.equal(h.placeholder('last-checked-label'), 'Never \u00b7 the latest check failed');
    assert.deepEqual(h.playButton(), { text: 'PLAY', ready: false, disabled: false });
    assert.equal(h.controller.state, 'error');
    assert.equal(h.storage.getItem('launcher-last-checked'), null);

    h.byId('play-btn').click();
    await settle();
    assert.deepEqual(h.bridge.calls.at(-1), {
      command: 'launch_game',
      args: { args: { deleteCacheBeforeLaunch: true } },
    });
    assert.deepEqual(h.bridge.windowCalls.at(-1), 'minimize');
  });

  test('a failed re-check keeps UPDATE and its files', async () => {
    let fail = false;
    const h = setup({
      handlers: { check_for_updates: () => (fail ? Promise.reject(new Error('timed out')) : needs(PATCH)()) },
    });
    await h.start();
    fail = true;
    await h.controller.check(false);
    assert.equal(h.text('error-modal-message'), 'timed out');
    assert.equal(h.playButton().text, 'UPDATE');
    assert.deepEqual(h.controller.pendingFiles, [PATCH]);
  });

  test('"Check files" scans with a quick repair check and ignores a missing list', async () => {
    const h = setup({
      handlers: {
        check_for_updates: upToDate,
        repair_check: () => ({ upToDate: false, filesNeedingUpdate: 0 }),
      },
    });
    await h.start();
    h.byId('check-files-btn').click();
    await settle();
    assert.deepEqual(h.bridge.calls.at(-1), { command: 'repair_check', args: { args: { mode: 'quick' } } });
    assert.equal(h.playButton().text, 'PLAY');
    assert.equal(h.placeholder('last-checked-label'), 'just now');
  });

  test('"Check files" ignores the scan\'s upToDate and offers what it found', async () => {
    const h = setup({
      handlers: {
        check_for_updates: upToDate,
        repair_check: () => ({ upToDate: true, filesNeedingUpdate: 1, filesToDownload: [GAME] }),
      },
    });
    await h.start();
    await h.controller.check(true);
    assert.equal(h.playButton().text, 'UPDATE');
    assert.deepEqual(h.controller.pendingFiles, [GAME]);
  });

  test('"Download only updates" with only base game files missing: never PLAY, the full UPDATE instead', async () => {
    const h = setup({
      handlers: { check_for_updates: needs(GAME), download_updates: () => null, launch_game: () => null },
      stored: { downloadUpdatesOnly: 'true' },
    });
    await h.start();
    assert.equal(h.playButton().text, 'UPDATE');
    assert.equal(h.text('download-summary'), 'The game is incomplete: 1 base file (1000 B) missing or different. UPDATE installs them.');
    h.byId('play-btn').click();
    await settle();
    assert.deepEqual(h.bridge.calls.at(-1).args.args.filesToDownload, [GAME]);
    assert.equal(h.playButton().text, 'PLAY');
    assert.equal(h.byId('download-summary').hidden, true);
  });

  test('"Download only updates" on a folder without the game: the updates, then the full UPDATE, then PLAY', async () => {
    const h = setup({
      handlers: { check_for_updates: needs(GAME, PATCH), download_updates: () => null },
      stored: { downloadUpdatesOnly: 'true' },
    });
    await h.start();
    assert.deepEqual(h.controller.pendingFiles, [PATCH]);
    await h.controller.pressPlay();
    // The updates are in, the base game is not: no "done", no PLAY, no fresh "last updated".
    assert.equal(h.playButton().text, 'UPDATE');
    assert.deepEqual(h.controller.pendingFiles, [GAME]);
    assert.match(h.text('download-summary'), /^The game is incomplete: 1 base file/);
    assert.equal(h.placeholder('last-updated-label'), 'Never');
    await h.controller.pressPlay();
    assert.deepEqual(h.bridge.calls.at(-1).args.args.filesToDownload, [GAME]);
    assert.equal(h.playButton().text, 'PLAY');
    assert.equal(h.placeholder('last-updated-label'), 'just now');
  });

  test('ticking "Download only updates" while base files are missing says so next to it', async () => {
    const h = setup({ handlers: { check_for_updates: needs(GAME, PATCH) } });
    await h.start();
    const box = h.byId('download-updates-only');
    const note = h.byId('download-updates-only-note');
    assert.equal(note.hidden, true);
    box.checked = true;
    box.dispatchEvent(new FakeEvent('change'));
    assert.equal(note.hidden, false);
    assert.match(note.textContent, /^1 base file of this folder is missing or different: the game cannot start without them/);
    box.checked = false;
    box.dispatchEvent(new FakeEvent('change'));
    assert.equal(note.hidden, true);
  });

  test('"Download only updates" narrows a mixed list to the update entries', async () => {
    const h = setup({
      handlers: { check_for_updates: needs(GAME, PATCH) },
      stored: { downloadUpdatesOnly: 'true' },
    });
    await h.start();
    assert.equal(h.playButton().text, 'UPDATE');
    assert.deepEqual(h.controller.pendingFiles, [PATCH]);
    assert.deepEqual(h.controller.lastCheckList, [GAME, PATCH]);
  });

  test('the settings say whether this launcher verifies releases, once a check has answered', async () => {
    const line = (h) => (h.byId('release-trust').hidden ? null : h.text('release-trust'));
    const unsigned = setup({ handlers: { check_for_updates: () => ({ ...upToDate(), releaseVerified: false }) } });
    await unsigned.start();
    assert.equal(line(unsigned), 'This launcher does not verify releases');

    const signed = setup({
      handlers: {
        check_for_updates: () => ({ ...upToDate(), releaseVerified: true }),
        repair_check: () => ({ upToDate: true, filesNeedingUpdate: 0, filesToDownload: [], releaseVerified: true }),
      },
    });
    assert.equal(line(signed), null, 'nothing is claimed before a check has answered');
    await signed.start();
    assert.equal(line(signed), "Releases are verified with the server's key");
    signed.byId('check-files-btn').click();
    await settle();
    assert.equal(line(signed), "Releases are verified with the server's key");
  });

  test('a check started while one runs is ignored', async () => {
    const reply = deferred();
    const h = setup({ handlers: { check_for_updates: () => reply.promise } });
    const started = h.controller.start();
    await settle();
    h.frame();
    await settle();
    await h.controller.check(true);
    await h.controller.repair('full');
    reply.resolve(upToDate());
    await started;
    assert.deepEqual(h.bridge.commands(), ['check_for_updates', 'fetch_articles']);
  });
});

describe('download (UPDATE)', () => {
  test('success: sends the pending files and the limit, then PLAY and a fresh last-updated time', async () => {
    const reply = deferred();
    const h = setup({
      handlers: { check_for_updates: needs(GAME, PATCH), download_updates: () => reply.promise },
    });
    await h.start();
    const speed = h.byId('limit-download-speed');
    speed.value = '2.5';
    speed.dispatchEvent(new FakeEvent('input'));
    speed.dispatchEvent(new FakeEvent('change'));

    h.byId('play-btn').click();
    await settle();
    assert.deepEqual(h.bridge.calls.at(-1), {
      command: 'download_updates',
      args: { args: { filesToDownload: [GAME, PATCH], speedLimitMbps: 2.5 } },
    });
    assert.equal(h.controller.state, 'updating');
    assert.equal(h.panelActive(), true);
    assert.deepEqual(h.busyButtons(), [true, true, true, true, true]);
    assert.equal(h.text('download-file'), '[0/2] Ready');
    // Before the first event: nothing in of what this run fetches.
    assert.equal(h.text('download-size'), '0 KB / 1.46 KB');

    h.bridge.emit('download-complete', { success: true });
    reply.resolve(null);
    await settle();
    assert.deepEqual(h.playButton(), { text: 'PLAY', ready: true, disabled: false });
    assert.equal(h.controller.state, 'idle');
    assert.deepEqual(h.controller.pendingFiles, []);
    assert.equal(h.storage.getItem('launcher-last-updated'), NOW_ISO);
    assert.equal(h.placeholder('last-updated-label'), 'just now');
    assert.equal(h.bar('overall-progress').width, '100%');
    assert.equal(h.text('percent-number'), '100');
  });

  test('the limit is always sent: an unparsable text gives the last valid one (none here)', async () => {
    const h = setup({ handlers: { check_for_updates: needs(PATCH), download_updates: () => null } });
    await h.start();
    h.byId('limit-download-speed').value = 'fast';
    await h.controller.pressPlay();
    assert.equal(h.bridge.calls.at(-1).args.args.speedLimitMbps, 0);
  });

  test('failure: error dialog, UPDATE stays and can be pressed again', async () => {
    let attempt = 0;
    const h = setup({
      handlers: {
        check_for_updates: needs(PATCH),
        download_updates: () => {
          attempt += 1;
          return attempt === 1 ? Promise.reject('Failed to download Data/patch-T.MPQ: disk full') : null;
        },
      },
    });
    await h.start();
    await h.controller.pressPlay();
    assert.equal(h.errorShown(), true);
    assert.equal(h.text('error-modal-message'), 'Failed to download Data/patch-T.MPQ: disk full');
    assert.deepEqual(h.playButton(), { text: 'UPDATE', ready: true, disabled: false });
    assert.equal(h.controller.state, 'error');
    assert.equal(h.storage.getItem('launcher-last-updated'), null);

    h.byId('error-modal-ok').click();
    assert.equal(h.errorShown(), false);
    await h.controller.pressPlay();
    assert.equal(attempt, 2);
    assert.equal(h.bridge.calls.at(-1).args.args.filesToDownload[0].path, PATCH.path);
    assert.equal(h.playButton().text, 'PLAY');
  });

  test('a status failure reported twice ends with the command\'s own text', async () => {
    const h = setup({
      handlers: {
        check_for_updates: needs(PATCH),
        download_updates: (args, bridge) => {
          bridge.emit('download-complete', { success: false, error: 'HTTP 404 for updates/Data/patch-T.MPQ' });
          return Promise.reject('Failed to download updates: HTTP 404');
        },
      },
    });
    await h.start();
    await h.controller.pressPlay();
    assert.equal(h.text('error-modal-message'), 'Failed to download updates: HTTP 404');
  });

  test('a cancelled run shows only the command\'s text', async () => {
    const h = setup({ handlers: { check_for_updates: needs(PATCH) } });
    await h.start();
    h.bridge.emit('download-complete', { success: false, error: 'cancelled' });
    h.bridge.emit('download-complete', { success: false, error: '' });
    h.bridge.emit('download-complete', { success: false });
    assert.equal(h.errorShown(), false);
  });
});

describe('repair', () => {
  test('quick: closes the dialog, downloads every file found (whatever "updates only" says)', async () => {
    const h = setup({
      handlers: {
        check_for_updates: upToDate,
        repair_check: needs(GAME, PATCH),
        download_updates: () => null,
      },
      stored: { downloadUpdatesOnly: 'true', downloadSpeedLimit: ' 3' },
    });
    await h.start();
    const checkedBefore = h.storage.getItem('launcher-last-checked');

    h.byId('settings-btn').click();
    const modal = h.byId('settings-modal');
    assert.equal(modal.hidden, false);
    h.byId('quick-repair-btn').click();
    await settle();

    assert.deepEqual(h.bridge.calls.slice(3), [
      { command: 'repair_check', args: { args: { mode: 'quick' } } },
      { command: 'download_updates', args: { args: { filesToDownload: [GAME, PATCH], speedLimitMbps: 3 } } },
    ]);
    assert.equal(h.playButton().text, 'PLAY');
    assert.equal(h.bar('overall-progress').width, '100%');
    assert.equal(h.storage.getItem('launcher-last-updated'), NOW_ISO);
    assert.equal(h.placeholder('last-updated-label'), 'just now');
    assert.equal(h.storage.getItem('launcher-last-checked'), checkedBefore);
    assert.equal(h.controller.state, 'idle');
    assert.deepEqual(h.busyButtons(), [false, false, false, false, false]);

    // The dialog is fading out; it disappears when its own animation ends.
    assert.equal(modal.classList.contains('fade-out'), true);
    modal.querySelector('.modal-tab').dispatchEvent(new FakeEvent('animationend'));
    assert.equal(modal.hidden, false);
    modal.dispatchEvent(new FakeEvent('animationend'));
    assert.equal(modal.hidden, true);
    assert.equal(modal.classList.contains('fade-out'), false);
  });

  test('full with nothing to fetch: PLAY and no download', async () => {
    const h = setup({ handlers: { check_for_updates: needs(PATCH), repair_check: upToDate } });
    await h.start();
    assert.equal(h.playButton().text, 'UPDATE');
    const repaired = h.controller.repair('full');
    await settle();
    h.byId('confirm-modal-ok').click();
    await repaired;
    assert.deepEqual(h.bridge.calls.at(-1), { command: 'repair_check', args: { args: { mode: 'full' } } });
    assert.equal(h.playButton().text, 'PLAY');
    assert.equal(h.text('percent-number'), '100');
  });

  test('a failed repair download shows the error, leaves the state idle and UPDATE resuming it', async () => {
    const h = setup({
      handlers: {
        check_for_updates: upToDate,
        repair_check: needs(GAME),
        download_updates: () => Promise.reject('Stream error: transfer closed'),
      },
    });
    await h.start();
    await h.controller.repair('quick');
    assert.equal(h.text('error-modal-message'), 'Stream error: transfer closed');
    assert.equal(h.controller.state, 'idle');
    assert.deepEqual(h.playButton(), { text: 'UPDATE', ready: true, disabled: false });
    assert.deepEqual(h.controller.pendingFiles, [GAME]);
    assert.equal(h.storage.getItem('launcher-last-updated'), null);
    assert.deepEqual(h.busyButtons(), [false, false, false, false, false]);
  });
});

describe('download progress', () => {
  test('bars never go backwards overall and restart per file, instantly', async () => {
    const h = setup({ handlers: { check_for_updates: upToDate } });
    await h.start();
    h.controller.check(false); // a fresh run resets the tracking
    await settle();

    // First event of a run (index 0 after the reset): current bar to 0 at once,
    // even though the file is already half done.
    h.bridge.emit('download-progress', progress({ currentFileBytes: 500, totalBytesDownloaded: 500 }));
    assert.deepEqual(h.bar('current-progress'), { width: '0%', value: '0', transition: 'none' });
    assert.equal(h.bar('overall-progress').width, '25%');
    h.frame();
    assert.equal(h.bar('current-progress').transition, 'none');
    h.frame();
    assert.equal(h.bar('current-progress').transition, '');

    h.bridge.emit('download-progress', progress({ currentFileBytes: 750, totalBytesDownloaded: 750 }));
    assert.equal(h.bar('current-progress').width, '75%');

    // A lower overall value does not pull the bar back; the number follows the event.
    h.bridge.emit('download-progress', progress({ currentFileBytes: 800, totalBytesDownloaded: 600 }));
    assert.equal(h.bar('overall-progress').width, '37.5%');
    assert.equal(h.bar('overall-progress').value, '38');
    assert.equal(h.text('percent-number'), '30');

    // Next file: the current bar restarts from empty.
    h.bridge.emit(
      'download-progress',
      progress({ currentFileIndex: 1, currentFilePath: 'Data\\patch-B.MPQ', currentFileBytes: 900, totalBytesDownloaded: 1200 }),
    );
    assert.equal(h.bar('current-progress').width, '0%');
    assert.equal(h.bar('current-progress').transition, 'none');
    assert.equal(h.text('download-file'), '[1/2] patch-B.MPQ');
  });

  test('without an announced length the file bar shows the share of files done', async () => {
    const h = setup({ handlers: { check_for_updates: upToDate } });
    await h.start();
    h.bridge.emit('download-progress', progress({ currentFileIndex: 0, overallPercent: 0 }));
    h.bridge.emit('download-progress', progress({ currentFileIndex: 0, currentFileTotal: null, totalFiles: 4 }));
    assert.equal(h.bar('current-progress').width, '0%');
    h.bridge.emit('download-progress', progress({ currentFileIndex: 3, totalFiles: 4 }));
    h.bridge.emit('download-progress', progress({ currentFileIndex: 3, currentFileTotal: 0, totalFiles: 4 }));
    assert.equal(h.bar('current-progress').width, '75%');
  });

  test('statistics, including a run that received more than announced', async () => {
    const h = setup({ handlers: { check_for_updates: upToDate } });
    await h.start();
    h.bridge.emit(
      'download-progress',
      progress({
        currentFileIndex: 2,
        totalFiles: 3,
        currentFilePath: 'Data/enUS/patch-enUS-4.MPQ',
        overallPercent: 103.4,
        totalBytesToDownload: 1_048_576,
        totalBytesDownloaded: 1_084_000,
        speedBytesPerSec: 512.4,
      }),
    );
    assert.equal(h.text('percent-number'), '103');
    assert.equal(h.bar('overall-progress').width, '100%');
    assert.equal(h.bar('overall-progress').value, '100');
    assert.equal(h.text('download-size'), '1.03 MB / 1.00 MB');
    assert.equal(h.text('download-speed'), '512 B/s');
    assert.equal(h.text('download-time-remaining'), '0:00');
    assert.equal(h.text('download-file'), '[2/3] patch-enUS-4.MPQ');

    h.bridge.emit(
      'download-progress',
      progress({ currentFileIndex: 3, totalFiles: 3, currentFilePath: '', speedBytesPerSec: 2048 }),
    );
    assert.equal(h.text('download-file'), '[3/3] Ready');
    assert.equal(h.text('download-time-remaining'), '0:01');
    assert.equal(h.text('download-speed'), '2.00 KB/s');
  });

  test('the number and the overall bar agree with the size line at a file start', async () => {
    const h = setup({ handlers: { check_for_updates: needs(PATCH) } });
    await h.start();
    const MB = 1_048_576;
    h.bridge.emit(
      'download-progress',
      progress({ currentFileIndex: 68, totalFiles: 281, overallPercent: 24.2, totalBytesDownloaded: 10.09 * MB, totalBytesToDownload: 302.61 * MB }),
    );
    assert.equal(h.text('download-size'), '10 MB / 303 MB');
    assert.equal(h.text('percent-number'), '3');
    assert.equal(h.bar('overall-progress').value, '3');
  });
});

describe('page controls', () => {
  test('settings edits are stored at once and read back when the dialog opens', async () => {
    const h = setup({ handlers: { check_for_updates: upToDate } });
    await h.start();
    const speed = h.byId('limit-download-speed');
    const updatesOnly = h.byId('download-updates-only');
    const deleteCache = h.byId('delete-cache-before-play');

    speed.value = '4';
    speed.dispatchEvent(new FakeEvent('input'));
    // Typing applies nothing: the text counts once the field is left or Enter is pressed.
    assert.equal(h.storage.getItem('downloadSpeedLimit'), null);
    speed.dispatchEvent(new FakeEvent('keydown', { key: 'Enter' }));
    updatesOnly.checked = true;
    updatesOnly.dispatchEvent(new FakeEvent('change'));
    deleteCache.checked = false;
    deleteCache.dispatchEvent(new FakeEvent('change'));
    assert.deepEqual(
      [h.storage.getItem('downloadSpeedLimit'), h.storage.getItem('downloadUpdatesOnly'), h.storage.getItem('deleteCacheBeforePlay')],
      ['4', 'true', 'false'],
    );

    // Opening the dialog reloads the inputs from storage.
    h.storage.removeItem('downloadSpeedLimit');
    h.storage.removeItem('deleteCacheBeforePlay');
    h.byId('settings-btn').click();
    assert.equal(speed.value, '0');
    assert.equal(updatesOnly.checked, true);
    assert.equal(deleteCache.checked, true);
  });

  test('PLAY passes the cache setting and reports a failed launch', async () => {
    const h = setup({
      handlers: { check_for_updates: upToDate, launch_game: () => Promise.reject('Failed to start Wow.exe: not found') },
      stored: { deleteCacheBeforePlay: 'false' },
    });
    await h.start();
    await h.controller.pressPlay();
    assert.deepEqual(h.bridge.calls.at(-1).args, { args: { deleteCacheBeforeLaunch: false } });
    assert.equal(h.text('error-modal-message'), 'Failed to start Wow.exe: not found');
    assert.equal(h.bridge.windowCalls.includes('minimize'), false);
    assert.equal(h.playButton().text, 'PLAY');
  });

  test('dialogs close from their buttons and overlays, not from clicks inside the panel', async () => {
    const h = setup({ handlers: { check_for_updates: () => Promise.reject('offline') } });
    await h.start();
    const errorModal = h.byId('error-modal');
    const panel = errorModal.querySelector('.modal-content');
    pressAndRelease(panel, panel);
    assert.equal(errorModal.hidden, false);
    pressAndRelease(errorModal, errorModal);
    assert.equal(errorModal.hidden, true);

    const settings = h.byId('settings-modal');
    h.byId('settings-btn').click();
    assert.equal(settings.classList.contains('fade-in'), true);
    pressAndRelease(settings.querySelector('.modal-content'), settings.querySelector('.modal-content'));
    assert.equal(settings.classList.contains('fade-out'), false);
    h.byId('settings-modal-close').click();
    assert.equal(settings.classList.contains('fade-out'), true);

    // Reopened before the fade-out finished: the stale hide must not fire.
    h.byId('settings-btn').click();
    settings.dispatchEvent(new FakeEvent('animationend'));
    assert.equal(settings.hidden, false);
  });

  test('a press inside a dialog released on its overlay leaves it open', async () => {
    const h = setup({ handlers: { check_for_updates: () => Promise.reject('offline') } });
    await h.start();
    const errorModal = h.byId('error-modal');
    // The browser sends the click to the overlay, the nearest element holding both ends.
    pressAndRelease(h.byId('error-modal-message'), errorModal);
    assert.equal(errorModal.hidden, false);
    // A click without a press on the overlay (a key, a script) does not close it either.
    errorModal.click();
    assert.equal(errorModal.hidden, false);

    h.byId('error-modal-ok').click();
    h.byId('settings-btn').click();
    const settings = h.byId('settings-modal');
    pressAndRelease(h.byId('limit-download-speed'), settings);
    assert.equal(settings.classList.contains('fade-out'), false);
    pressAndRelease(settings, settings);
    assert.equal(settings.classList.contains('fade-out'), true);
  });

  test('Escape closes the dialog on top, one per press', async () => {
    const h = setup({ handlers: { check_for_updates: () => Promise.reject('offline') } });
    await h.start();
    const escape = () => h.doc.dispatchEvent(new FakeEvent('keydown', { key: 'Escape' }));
    const settings = h.byId('settings-modal');
    h.byId('settings-btn').click(); // over the error of the failed start-up check

    assert.equal(escape(), false, 'a handled Escape is cancelled');
    assert.equal(settings.classList.contains('fade-out'), true);
    assert.equal(h.errorShown(), true);
    assert.equal(escape(), false);
    assert.equal(h.errorShown(), false);
    assert.equal(escape(), true, 'nothing open: Escape is left alone');
  });

  test('PLAY ignores presses from the first until a moment after the window has minimised', async () => {
    const started = deferred();
    const minimised = deferred();
    const h = setup({ handlers: { check_for_updates: upToDate, launch_game: () => started.promise } });
    await h.start();
    h.bridge.window.minimize = () => minimised.promise;
    const launches = () => h.bridge.commands().filter((c) => c === 'launch_game').length;

    h.byId('play-btn').click();
    h.byId('play-btn').click(); // a double click
    await settle();
    started.resolve(null);
    await settle();
    h.byId('play-btn').click(); // the game is starting, the window not yet down
    await settle();
    assert.equal(launches(), 1);

    minimised.resolve();
    await settle();
    h.byId('play-btn').click(); // the double click's late second press, after the window went down
    await settle();
    assert.equal(launches(), 1);

    h.elapse(1000);
    h.byId('play-btn').click(); // the player came back to the window
    assert.equal(launches(), 2);
  });

  test('tabs switch the visible page', async () => {
    const h = setup({ handlers: { check_for_updates: upToDate } });
    await h.start();
    const [settingsTab, repairTab] = h.doc.querySelectorAll('.modal-tab');
    repairTab.click();
    assert.deepEqual(
      [settingsTab, repairTab, h.byId('page-settings'), h.byId('page-repair')].map((el) => el.classList.contains('active')),
      [false, true, false, true],
    );
    settingsTab.click();
    assert.equal(h.byId('page-settings').classList.contains('active'), true);
    assert.equal(h.byId('page-repair').classList.contains('active'), false);
  });

  test('window buttons minimise and close', async () => {
    const h = setup({ handlers: { check_for_updates: upToDate } });
    await h.start();
    h.byId('titlebar-minimize').click();
    h.byId('titlebar-close').click();
    assert.deepEqual(h.bridge.windowCalls.slice(-2), ['minimize', 'close']);
  });

  test('social links open once in the system browser; "#" links do nothing', async () => {
    const h = setup({ handlers: { check_for_updates: upToDate } });
    await h.start();
    const website = h.byId('social-website');
    assert.equal(website.click(), false, 'the click must be cancelled');
    h.byId('social-discord').setAttribute('href', '#');
    assert.equal(h.byId('social-discord').click(), false);
    h.byId('social-youtube').setAttribute('href', 'mailto:team@tavrin.test');
    assert.equal(h.byId('social-youtube').click(), true, 'other schemes keep their default');
    assert.deepEqual(h.bridge.opened, [TEST_LINKS.website]);
  });
});

describe('browser behaviour guard', async () => {
  const { installPageGuards } = await import('../src/assets/controller.js');
  test('context menu and reload are cancelled, ordinary keys are not', () => {
    const h = setup();
    installPageGuards(h.doc);
    const press = (init) => h.byId('play-btn').dispatchEvent(new FakeEvent('keydown', init));
    assert.equal(h.doc.body.dispatchEvent(new FakeEvent('contextmenu')), false);
    assert.equal(press({ key: 'r', ctrlKey: true }), false);
    assert.equal(press({ key: 'R', ctrlKey: true, shiftKey: true }), true);
    assert.equal(press({ key: 'a' }), true);
  });
});

describe('the player stays in control', () => {
  test('CANCEL during UPDATE: no dialog, UPDATE again with the same files, and the next run completes', async () => {
    const runs = [];
    const h = setup({
      handlers: {
        check_for_updates: needs(GAME, PATCH),
        download_updates: () => {
          const d = deferred();
          runs.push(d);
          return d.promise;
        },
        cancel_download: () => {
          runs.at(-1).reject('Download cancelled');
          return null;
        },
      },
    });
    await h.start();
    const cancel = h.byId('cancel-btn');
    const panel = h.doc.querySelector('.download-panel');
    assert.equal(cancel.hidden, true);

    h.byId('play-btn').click();
    await settle();
    assert.equal(cancel.hidden, false);
    assert.equal(cancel.disabled, false);
    assert.equal(panel.classList.contains('download-cancellable'), true);
    h.bridge.emit('download-complete', { success: false, error: 'cancelled' });
    cancel.click();
    cancel.click(); // the second press finds the button taken
    await settle();

    assert.equal(h.bridge.commands().filter((c) => c === 'cancel_download').length, 1);
    assert.equal(h.errorShown(), false);
    assert.equal(h.controller.state, 'idle');
    assert.deepEqual(h.playButton(), { text: 'UPDATE', ready: true, disabled: false });
    assert.deepEqual(h.controller.pendingFiles, [GAME, PATCH]);
    assert.equal(cancel.hidden, true);
    assert.equal(panel.classList.contains('download-cancellable'), false);
    assert.equal(h.text('download-summary'), '2 files \u00b7 1.46 KB to download');
    assert.equal(h.storage.getItem('launcher-last-updated'), null);

    h.byId('play-btn').click();
    await settle();
    assert.deepEqual(h.bridge.calls.at(-1).args.args.filesToDownload, [GAME, PATCH]);
    runs.at(-1).resolve(null);
    await settle();
    assert.equal(h.playButton().text, 'PLAY');
    assert.equal(cancel.hidden, true);
  });

  test('CANCEL during a repair\'s download leaves UPDATE with the repair\'s list', async () => {
    const h = setup({
      handlers: {
        check_for_updates: upToDate,
        repair_check: needs(GAME),
        download_updates: () => Promise.reject('Download cancelled'),
      },
    });
    await h.start();
    await h.controller.repair('quick');
    assert.equal(h.errorShown(), false);
    assert.equal(h.controller.state, 'idle');
    assert.deepEqual(h.playButton(), { text: 'UPDATE', ready: true, disabled: false });
    assert.deepEqual(h.controller.pendingFiles, [GAME]);
  });

  test('the size line: before UPDATE, hidden while a run goes, and gone with PLAY', async () => {
    const reply = deferred();
    const h = setup({ handlers: { check_for_updates: needs(GAME, PATCH), download_updates: () => reply.promise } });
    await h.start();
    const summary = h.byId('download-summary');
    assert.deepEqual([summary.hidden, summary.textContent], [false, '2 files \u00b7 1.46 KB to download']);
    h.byId('play-btn').click();
    await settle();
    assert.equal(summary.hidden, true);
    reply.resolve(null);
    await settle();
    assert.equal(summary.hidden, true);
  });

  test('"Download only updates" says how many base files it skipped', async () => {
    const rows = [
      [[GAME, PATCH], 'UPDATE', '1 file \u00b7 500 B to download \u00b7 1 base file skipped (Download only updates)'],
      [[GAME], 'UPDATE', 'The game is incomplete: 1 base file (1000 B) missing or different. UPDATE installs them.'],
    ];
    for (const [found, button, line] of rows) {
      const h = setup({ handlers: { check_for_updates: needs(...found) }, stored: { downloadUpdatesOnly: 'true' } });
      await h.start();
      assert.equal(h.playButton().text, button);
      assert.equal(h.text('download-summary'), line);
    }
  });

  test('a stall of 5 s shows no speed and no time left until data moves again', async () => {
    const h = setup({ handlers: { check_for_updates: needs(GAME), download_updates: () => deferred().promise } });
    await h.start();
    h.byId('play-btn').click();
    await settle();
    const moving = progress({ currentFileBytes: 500, totalBytesDownloaded: 500, speedBytesPerSec: 100 });
    h.bridge.emit('download-progress', moving);
    h.elapse(4_999);
    assert.deepEqual([h.text('download-speed'), h.text('download-time-remaining')], ['100 B/s', '0:15']);
    h.elapse(1);
    assert.deepEqual([h.text('download-speed'), h.text('download-time-remaining')], ['0 B/s', '--:--']);
    h.bridge.emit('download-progress', { ...moving, totalBytesDownloaded: 600 });
    assert.deepEqual([h.text('download-speed'), h.text('download-time-remaining')], ['100 B/s', '0:14']);
  });

  test('no stall timer outlives its run', async () => {
    const h = setup({ handlers: { check_for_updates: needs(GAME), download_updates: () => Promise.reject('Download cancelled') } });
    await h.start();
    h.controller.onProgress(progress()); // an event outside a run arms nothing
    h.byId('play-btn').click();
    await settle();
    assert.equal(h.pendingTimers, 0);
  });

  test('a failed check: a plain first line, the exact text, Retry, and PLAY when the game is there', async () => {
    const text = "Failed to fetch listfile: Failed to connect to localhost port 8443 after 0 ms: Couldn't connect to server";
    let attempts = 0;
    const h = setup({
      handlers: {
        check_for_updates: () => (++attempts === 1 ? Promise.reject(text) : upToDate()),
        is_game_installed: () => true,
      },
    });
    await h.start();
    await settle();
    assert.equal(h.text('error-modal-message'), text);
    assert.match(h.text('error-modal-hint'), /cannot reach the server/);
    assert.equal(h.byId('error-modal-hint').hidden, false);
    assert.match(h.text('error-modal-note'), /PLAY still starts it/);
    assert.equal(h.byId('error-modal-retry').hidden, false);

    h.byId('error-modal-retry').click();
    await settle();
    assert.equal(h.errorShown(), false);
    assert.equal(attempts, 2);
    assert.equal(h.placeholder('last-checked-label'), 'just now');
  });

  test('without the game no PLAY note; a failed download offers Retry without one', async () => {
    const h = setup({
      handlers: {
        check_for_updates: () => Promise.reject('Failed to fetch version: Could not resolve host: x'),
        is_game_installed: () => false,
      },
    });
    await h.start();
    await settle();
    assert.equal(h.byId('error-modal-note').hidden, true);

    const d = setup({
      handlers: {
        check_for_updates: needs(GAME),
        download_updates: () => Promise.reject('Failed to write /g/Data/common.MPQ: No space left on device'),
      },
    });
    await d.start();
    await d.controller.pressPlay();
    assert.match(d.text('error-modal-hint'), /not enough room on the disk/);
    assert.equal(d.byId('error-modal-retry').hidden, false);
    assert.equal(d.bridge.commands().includes('is_game_installed'), false);
  });

  test('Full repair asks first: Cancel, Escape and the overlay change nothing', async () => {
    const h = setup({ handlers: { check_for_updates: upToDate, repair_check: needs(GAME), download_updates: () => null } });
    await h.start();
    const modal = h.byId('confirm-modal');
    const dismissals = [
      () => h.byId('confirm-modal-cancel').click(),
      () => h.doc.dispatchEvent(new FakeEvent('keydown', { key: 'Escape' })),
      () => pressAndRelease(modal, modal),
    ];
    for (const dismiss of dismissals) {
      const asked = h.controller.repair('full');
      await settle();
      assert.equal(modal.hidden, false);
      assert.equal(h.text('confirm-modal-message'), 'Full repair downloads every file of the game again, whatever is on the disk.');
      dismiss();
      await asked;
      assert.equal(modal.hidden, true);
      assert.deepEqual(h.bridge.commands(), ['check_for_updates', 'fetch_articles']);
      assert.equal(h.controller.state, 'idle');
    }
    // With a check's listing the question names the size; confirming runs the repair.
    h.controller.onCheckProgress({ filesChecked: 2, totalFiles: 2, bytesChecked: 1500, totalBytes: 1500 });
    const asked = h.controller.repair('full');
    await settle();
    assert.match(h.text('confirm-modal-message'), /: 2 files \u00b7 1.46 KB,/);
    h.byId('confirm-modal-ok').click();
    await asked;
    assert.deepEqual(h.bridge.commands().slice(2), ['repair_check', 'download_updates']);
  });

  test('the speed field reads all of the text: an invalid one is named and the last valid limit stays', async () => {
    const h = setup({ handlers: { check_for_updates: needs(PATCH), download_updates: () => null } });
    await h.start();
    const speed = h.byId('limit-download-speed');
    const mark = h.byId('limit-download-speed-error');
    // Each row: typed, sent with the next UPDATE, stored, and the text next to the field.
    const rows = [
      ['2,5', 2.5, '2,5', ''],
      ['1e9', 2.5, '2,5', 'Not a number of MB/s: type digits only, such as 2.5 (0 for no limit). Still in force: 2.5 MB/s.'],
      ['3x', 2.5, '2,5', 'Not a number of MB/s: type digits only, such as 2.5 (0 for no limit). Still in force: 2.5 MB/s.'],
      [' 4', 4, ' 4', ''],
      ['-1', 4, ' 4', 'A limit cannot be below 0 (0 means no limit). Still in force: 4 MB/s.'],
      ['99999', 4, ' 4', 'At most 10000 MB/s (0 means no limit). Still in force: 4 MB/s.'],
      ['', 0, '', ''],
      ['fast', 0, '', 'Not a number of MB/s: type digits only, such as 2.5 (0 for no limit). Still in force: no limit.'],
    ];
    for (const [text, sent, stored, problem] of rows) {
      const before = h.storage.getItem('downloadSpeedLimit');
      speed.value = text;
      speed.dispatchEvent(new FakeEvent('input'));
      assert.deepEqual([h.storage.getItem('downloadSpeedLimit'), mark.hidden], [before, true], `${text} while typed`);
      speed.dispatchEvent(new FakeEvent('change')); // the field is left
      assert.equal(h.storage.getItem('downloadSpeedLimit'), stored, text);
      assert.equal(mark.hidden, problem === '', text);
      assert.equal(mark.textContent, problem, text);
      assert.equal(speed.getAttribute('aria-invalid'), problem === '' ? null : 'true', text);
      h.controller.check(); // back to UPDATE for the next row
      await settle();
      await h.controller.pressPlay();
      assert.equal(h.bridge.calls.at(-1).args.args.speedLimitMbps, sent);
      h.controller.check();
      await settle();
    }
  });

  test('a check shows files and bytes verified; outside a check the event only notes the totals', async () => {
    const reply = deferred();
    const h = setup({ handlers: { check_for_updates: () => reply.promise } });
    const started = h.controller.start();
    await settle();
    h.frame();
    await settle();
    h.bridge.emit('check-progress', { filesChecked: 120, totalFiles: 281, bytesChecked: 1_288_490_189, totalBytes: 16_428_249_907 });
    assert.equal(h.text('download-file'), 'Checking files\u2026 120 / 281 \u00b7 1.2 of 15.3 GB');
    assert.equal(h.bar('overall-progress').value, '8');
    assert.equal(h.text('percent-number'), '7'); // 7.84 %: never 100 before the check has ended
    reply.resolve(needs(GAME)());
    await started;
    // UPDATE starts from empty bars, not from the check's.
    assert.equal(h.bar('overall-progress').value, '0');
    assert.equal(h.text('percent-number'), '0');
    h.bridge.emit('check-progress', { filesChecked: 1, totalFiles: 1, bytesChecked: 0, totalBytes: 0 });
    assert.equal(h.text('download-file'), '[0/1] Ready');
  });
});

describe('a failed run, a wait and a close', () => {
  test('a failed download: Retry resumes with the same list, and its figures stay behind the dialog', async () => {
    let attempt = 0;
    const lists = [];
    const h = setup({
      handlers: {
        check_for_updates: needs(GAME, PATCH),
        download_updates: (args, bridge) => {
          attempt += 1;
          lists.push(args.args.filesToDownload);
          if (attempt > 1) return null;
          bridge.emit('download-progress', progress({ currentFileIndex: 1, totalBytesDownloaded: 1200, totalBytesToDownload: 1500, currentFileBytes: 200, currentFileTotal: 500, overallPercent: 80 }));
          return Promise.reject('Stream error: No data received for 60 s from localhost:8443');
        },
      },
    });
    await h.start();
    await h.controller.pressPlay();
    assert.equal(h.errorShown(), true);
    assert.equal(h.byId('error-modal-retry').hidden, false);
    assert.match(h.text('error-modal-hint'), /stopped sending/);
    // Behind the dialog: what was already in, not "0 %, 0 MB / 0 MB".
    assert.equal(h.text('percent-number'), '80');
    assert.equal(h.text('download-size'), '1.17 KB / 1.46 KB');
    assert.equal(h.bar('overall-progress').value, '80');
    assert.equal(h.text('download-summary'), '1.17 of 1.46 KB already in \u00b7 Retry or UPDATE resumes from there');
    assert.deepEqual(h.playButton(), { text: 'UPDATE', ready: true, disabled: false });

    h.byId('error-modal-retry').click();
    await settle();
    assert.equal(h.errorShown(), false);
    assert.deepEqual(lists, [[GAME, PATCH], [GAME, PATCH]]);
    assert.equal(h.playButton().text, 'PLAY');
  });

  test('a failed repair download offers Retry, which resumes its list', async () => {
    let attempt = 0;
    const h = setup({
      handlers: {
        check_for_updates: upToDate,
        repair_check: needs(GAME),
        download_updates: () => (++attempt === 1 ? Promise.reject('Stream error: Connection reset by peer') : null),
      },
    });
    await h.start();
    await h.controller.repair('quick');
    assert.equal(h.byId('error-modal-retry').hidden, false);
    h.byId('error-modal-retry').click();
    await settle();
    assert.deepEqual(h.bridge.commands().slice(2), ['repair_check', 'download_updates', 'download_updates']);
    assert.equal(h.playButton().text, 'PLAY');
  });

  test('the run\'s word on a wait replaces the time left; silence reads as waiting; bytes bring the time back', async () => {
    const h = setup({ handlers: { check_for_updates: needs(GAME), download_updates: () => deferred().promise } });
    await h.start();
    h.byId('play-btn').click();
    await settle();
    const wait = h.byId('download-wait');
    const panel = h.doc.querySelector('.download-panel');
    const moving = progress({ currentFileBytes: 500, totalBytesDownloaded: 500, speedBytesPerSec: 100 });
    h.bridge.emit('download-progress', moving);
    assert.equal(wait.hidden, true);

    h.bridge.emit('download-progress', { ...moving, speedBytesPerSec: 0, status: 'Connection lost \u2014 resuming in 4 s', retryInSeconds: 4 });
    assert.deepEqual([wait.hidden, wait.textContent], [false, 'Connection lost \u2014 resuming in 4 s']);
    assert.equal(panel.classList.contains('download-waiting'), true);
    assert.deepEqual([h.byId('cancel-btn').hidden, h.byId('cancel-btn').disabled], [false, false], 'CANCEL works while it waits');
    h.elapse(4_000);
    assert.equal(wait.textContent, 'Connection lost \u2014 resuming in 4 s', 'the run\'s own word stays while it counts');
    // Counted down, the next attempt is what the run waits for, however long it takes.
    h.elapse(1_000);
    assert.deepEqual([wait.hidden, wait.textContent], [false, 'Waiting for the server\u2026']);
    h.elapse(60_000);
    assert.deepEqual([wait.hidden, wait.textContent], [false, 'Waiting for the server\u2026']);

    h.bridge.emit('download-progress', { ...moving, totalBytesDownloaded: 600 });
    assert.equal(wait.hidden, true);
    assert.equal(panel.classList.contains('download-waiting'), false);
    h.elapse(5_000);
    assert.deepEqual([wait.hidden, wait.textContent], [false, 'Waiting for the server\u2026']);
    h.bridge.emit('download-progress', { ...moving, totalBytesDownloaded: 700 });
    assert.equal(wait.hidden, true);

    h.byId('cancel-btn').click();
    assert.equal(h.bridge.commands().at(-1), 'cancel_download');
  });

  test('with every byte in, the big button says FINISHING and cannot be pressed', async () => {
    const h = setup({ handlers: { check_for_updates: needs(GAME), download_updates: () => deferred().promise } });
    await h.start();
    h.byId('play-btn').click();
    await settle();
    const cancel = h.byId('cancel-btn');
    h.bridge.emit('download-progress', progress({ totalBytesDownloaded: 1999 }));
    assert.deepEqual([cancel.textContent, cancel.disabled], ['CANCEL', false]);
    h.bridge.emit('download-progress', progress({ currentFileIndex: 1, totalBytesDownloaded: 2000 }));
    assert.deepEqual([cancel.textContent, cancel.disabled], ['FINISHING', true]);
    // A file that must be fetched again (the run waits before it): CANCEL is back.
    h.bridge.emit('download-progress', progress({ currentFileIndex: 1, totalBytesDownloaded: 2000, status: 'Retrying in 2 s', retryInSeconds: 2 }));
    assert.deepEqual([cancel.textContent, cancel.disabled], ['CANCEL', false]);
    cancel.click();
    h.bridge.emit('download-progress', progress({ currentFileIndex: 1, totalBytesDownloaded: 2000 }));
    h.bridge.emit('download-progress', progress({ currentFileIndex: 1, totalBytesDownloaded: 2000, status: 'Retrying in 1 s', retryInSeconds: 1 }));
    assert.deepEqual([cancel.textContent, cancel.disabled], ['CANCEL', true], 'a pressed CANCEL stays pressed');
  });

  test('closing during a download asks; "Keep downloading" keeps the window, "Close" closes it', async () => {
    const run = deferred();
    const h = setup({ handlers: { check_for_updates: needs(GAME), download_updates: () => run.promise } });
    await h.start();
    h.byId('play-btn').click();
    await settle();
    const modal = h.byId('confirm-modal');
    h.byId('titlebar-close').click();
    await settle();
    assert.equal(modal.hidden, false);
    assert.equal(h.text('confirm-modal-title'), 'Close the launcher?');
    assert.equal(h.text('confirm-modal-cancel'), 'Keep downloading');
    h.byId('confirm-modal-cancel').click();
    await settle();
    assert.deepEqual(h.bridge.windowCalls.filter((c) => c === 'close'), []);
    assert.equal(h.controller.state, 'updating');

    h.byId('titlebar-close').click();
    await settle();
    h.byId('confirm-modal-ok').click();
    await settle();
    assert.deepEqual(h.bridge.windowCalls.filter((c) => c === 'close'), ['close']);

    // Otherwise closing stays immediate.
    const idle = setup({ handlers: { check_for_updates: upToDate } });
    await idle.start();
    idle.byId('titlebar-close').click();
    await settle();
    assert.equal(idle.byId('confirm-modal').hidden, true);
    assert.deepEqual(idle.bridge.windowCalls.filter((c) => c === 'close'), ['close']);
  });

  test('PLAY without the game: the dialog names the next step and its button runs the check', async () => {
    const h = setup({
      handlers: {
        check_for_updates: upToDate,
        launch_game: () => Promise.reject('Wow.exe not found in the launcher directory.'),
        repair_check: needs(GAME),
      },
    });
    await h.start();
    await h.controller.pressPlay();
    assert.match(h.text('error-modal-hint'), /not in this folder yet\. Press \u201cCheck files\u201d/);
    const next = h.byId('error-modal-retry');
    assert.deepEqual([next.hidden, next.textContent], [false, 'Check files']);
    next.click();
    await settle();
    assert.equal(h.bridge.commands().at(-1), 'repair_check');
    assert.equal(h.playButton().text, 'UPDATE');
    // A later failure without a next step shows no such button.
    await h.controller.download();
    assert.equal(h.errorShown(), true);
  });

  test('what the check says beside UPDATE: a folder it cannot write, the whole game with the free space', async () => {
    const whole = { upToDate: false, filesNeedingUpdate: 2, filesToDownload: [GAME, PATCH], totalFiles: 2, totalBytes: 1500, freeBytes: 5 * 1048576 };
    const rows = [
      [whole, 'The whole game will be installed: 2 files \u00b7 1.46 KB \u00b7 5.00 MB free on this disk'],
      [{ ...whole, freeBytes: undefined }, 'The whole game will be installed: 2 files \u00b7 1.46 KB'],
      [{ ...whole, totalFiles: 3 }, '2 files \u00b7 1.46 KB to download'],
      [{ ...whole, folderNotWritable: 'Read-only file system' },
        'Cannot write to this folder (Read-only file system): move the game elsewhere or change the folder\u2019s permissions.'],
    ];
    for (const [result, line] of rows) {
      const h = setup({ handlers: { check_for_updates: () => result } });
      await h.start();
      assert.equal(h.playButton().text, 'UPDATE', line);
      assert.equal(h.text('download-summary'), line);
    }
    // The check's totals also give the full repair's question its size.
    const h = setup({ handlers: { check_for_updates: () => whole } });
    await h.start();
    h.controller.repair('full');
    await settle();
    assert.match(h.text('confirm-modal-message'), /: 2 files \u00b7 1.46 KB,/);
  });
});

describe('news', () => {
  const ARTICLES = [
    { badge: '', title: 'Maintenance', link: 'https://x/', order: 2, description: 'Every **Tuesday**.' },
    { badge: 'New', title: 'Frostmere opens', link: 'https://x/', order: 1, description: 'See [the zone](https://x/z) ![map](m.png)<script>alert(1)</script>' },
  ];

  test('after the start-up check: sorted by order, badge, title and body as text only', async () => {
    const h = setup({ handlers: { check_for_updates: upToDate, fetch_articles: () => ARTICLES } });
    await h.start();
    assert.deepEqual(h.bridge.commands(), ['check_for_updates', 'fetch_articles']);
    const panel = h.byId('news-panel');
    assert.equal(panel.hidden, false);
    const items = h.byId('news-list').querySelectorAll('.news-item');
    const read = (item) => item.children.map((c) => [c.className, c.textContent]);
    assert.deepEqual(items.map(read), [
      [['news-badge', 'New'], ['news-title', 'Frostmere opens'], ['news-body', 'See the zone alert(1)']],
      [['news-title', 'Maintenance'], ['news-body', 'Every Tuesday.']],
    ]);
    assert.equal(h.byId('news-list').querySelectorAll('a, img, script').length, 0);
  });

  test('no panel without news: an empty list, a failure or a malformed answer', async () => {
    for (const answer of [() => [], () => Promise.reject('Failed to create HTTP client: x'), () => null, () => ({ articles: [] })]) {
      const h = setup({ handlers: { check_for_updates: upToDate, fetch_articles: answer } });
      await h.start();
      assert.equal(h.byId('news-panel').hidden, true);
      assert.equal(h.byId('news-list').children.length, 0);
    }
  });
});

describe('failures, figures and settings the player can trust', () => {
  // Each kind the native side names: the plain line's gist and the button that can help.
  const KIND_ROWS = [
    ['no-answer', /stopped answering/, 'Retry'],
    ['busy', /too busy/, 'Retry'],
    ['server-error', /error of its own/, 'Retry'],
    ['damaged-file', /damaged file.*tell the server\u2019s staff/, 'Check files'],
    ['older-release', /older release/, null],
    ['expired-release', /has expired/, null],
    ['foreign-key', /does not belong to this server/, null],
  ];
  for (const [kind, line, button] of KIND_ROWS) {
    test(`a download failing with kind ${kind}: its line, the exact text below, ${button || 'OK only'}`, async () => {
      const text = `Download failed: the exact text for ${kind}`;
      const h = setup({
        handlers: {
          check_for_updates: needs(GAME),
          download_updates: () => Promise.reject({ message: text, kind }),
          repair_check: needs(GAME),
        },
      });
      await h.start();
      h.byId('play-btn').click();
      await settle();
      assert.match(h.text('error-modal-hint'), line);
      assert.equal(h.text('error-modal-message'), text);
      const retry = h.byId('error-modal-retry');
      assert.deepEqual(retry.hidden ? null : retry.textContent, button);
      if (button === 'Check files') {
        retry.click();
        await settle();
        assert.equal(h.bridge.commands().at(-1), 'repair_check');
      }
    });
  }

  test('a kind wins over the words: a text that reads like a cut line but is a damaged file offers no Retry', async () => {
    const h = setup({
      handlers: { check_for_updates: () => Promise.reject({ message: 'Stream error: Connection reset', kind: 'foreign-key' }) },
    });
    await h.start();
    assert.match(h.text('error-modal-hint'), /does not belong/);
    assert.equal(h.byId('error-modal-retry').hidden, true);
  });

  test('a retry\'s countdown ends in "Waiting for the server…"; Retry keeps the bytes in and the list', async () => {
    let attempt = 0;
    const first = deferred();
    const second = deferred();
    const h = setup({
      handlers: { check_for_updates: needs(GAME, PATCH), download_updates: () => (++attempt === 1 ? first.promise : second.promise) },
    });
    await h.start();
    h.byId('play-btn').click();
    await settle();
    const moving = progress({ currentFileIndex: 0, totalFiles: 2, currentFilePath: GAME.path, currentFileBytes: 600, currentFileTotal: 1000, totalBytesToDownload: 1500, totalBytesDownloaded: 600, speedBytesPerSec: 100 });
    h.bridge.emit('download-progress', moving);
    h.bridge.emit('download-progress', { ...moving, speedBytesPerSec: 0, status: 'Connection lost \u2014 resuming in 1 s', retryInSeconds: 1 });
    h.elapse(1_300);
    assert.equal(h.text('download-wait'), 'Waiting for the server\u2026');
    first.reject({ message: 'Stream error: No data received for 60 s', kind: 'no-answer' });
    await settle();
    assert.equal(h.text('download-size'), '0.59 KB / 1.46 KB');

    h.byId('error-modal-retry').click();
    await settle();
    assert.deepEqual(h.bridge.calls.at(-1).args.args.filesToDownload, [GAME, PATCH]);
    // Before the run's first event the panel still shows what is in, not "0 / 0".
    assert.deepEqual([h.text('download-size'), h.text('percent-number')], ['0.59 KB / 1.46 KB', '40']);
    assert.equal(h.bar('overall-progress').value, '40');
    // The run counts the files in place again from nothing: the bytes in stay shown meanwhile.
    h.bridge.emit('download-progress', { ...moving, currentFileBytes: 0, totalBytesDownloaded: 0, speedBytesPerSec: 0 });
    assert.deepEqual([h.text('download-size'), h.text('percent-number')], ['0.59 KB / 1.46 KB', '40']);
    // A file found in place on the resumed run is not shown as the one in hand.
    h.bridge.emit('download-progress', { ...moving, currentFileIndex: 1, currentFileBytes: 1000, totalBytesDownloaded: 1000 });
    assert.equal(h.text('download-file'), '[1/2] Starting the next file\u2026');
    assert.equal(h.text('download-size'), '0.98 KB / 1.46 KB');
    second.resolve(null);
    await settle();
  });

  test('after CANCEL the size to download leaves out what is already in', async () => {
    const run = deferred();
    const h = setup({ handlers: { check_for_updates: needs(GAME, PATCH), download_updates: () => run.promise, cancel_download: () => null } });
    await h.start();
    assert.equal(h.text('download-summary'), '2 files \u00b7 1.46 KB to download');
    h.byId('play-btn').click();
    await settle();
    h.bridge.emit('download-progress', progress({ totalFiles: 2, totalBytesToDownload: 1500, totalBytesDownloaded: 1024 }));
    h.byId('cancel-btn').click();
    run.reject('Download cancelled');
    await settle();
    assert.equal(h.text('download-summary'), '2 files \u00b7 476 B to download \u00b7 1.00 KB already in');
  });

  test('"Download only updates" changes what UPDATE fetches at once, both ways', async () => {
    const h = setup({ handlers: { check_for_updates: needs(GAME, PATCH), download_updates: () => null } });
    await h.start();
    const box = h.byId('download-updates-only');
    box.checked = true;
    box.dispatchEvent(new FakeEvent('change'));
    assert.equal(h.text('download-summary'), '1 file \u00b7 500 B to download \u00b7 1 base file skipped (Download only updates)');
    assert.deepEqual(h.controller.pendingFiles, [PATCH]);
    box.checked = false;
    box.dispatchEvent(new FakeEvent('change'));
    assert.deepEqual(h.controller.pendingFiles, [GAME, PATCH]);
    box.checked = true;
    box.dispatchEvent(new FakeEvent('change'));
    await h.controller.pressPlay();
    assert.deepEqual(h.bridge.calls.at(-1).args.args.filesToDownload, [PATCH]);
    // The updates are in; unticked, only the base file is left to fetch.
    box.checked = false;
    box.dispatchEvent(new FakeEvent('change'));
    assert.deepEqual(h.controller.pendingFiles, [GAME]);
  });

  test('closing from outside the page asks while a check or a download runs, and only then', async () => {
    const reply = deferred();
    const h = setup({ handlers: { check_for_updates: () => reply.promise } });
    const started = h.controller.start();
    await settle();
    h.frame();
    await settle();
    assert.deepEqual(h.bridge.closeGuard, [true], 'the window asks the page while the check runs');
    h.bridge.emit('close-requested', null);
    await settle();
    assert.equal(h.text('confirm-modal-message'), 'The download stops; what is already in stays for next time.');
    assert.equal(h.doc.activeElement.id, 'confirm-modal-cancel');
    h.byId('confirm-modal-cancel').click();
    await settle();
    assert.deepEqual(h.bridge.windowCalls.filter((c) => c === 'close'), []);
    reply.resolve(upToDate());
    await started;
    assert.deepEqual(h.bridge.closeGuard, [true, false]);
    h.bridge.emit('close-requested', null);
    await settle();
    assert.deepEqual(h.bridge.windowCalls.filter((c) => c === 'close'), ['close']);
  });

  test('each launcher folder keeps its own times and settings; the speed limit is the player\'s', async () => {
    const stored = {};
    const storage = { getItem: (k) => (k in stored ? stored[k] : null), setItem: (k, v) => { stored[k] = String(v); } };
    const open = (folder) => {
      const h = setup({ handlers: { get_install_dir: () => folder, check_for_updates: needs(GAME), download_updates: () => null } });
      // The same storage for both windows, as one user's launchers share it.
      h.storage.getItem = storage.getItem;
      h.storage.setItem = storage.setItem;
      return h;
    };
    const a = open('/games/a');
    const b = open('/games/b');
    await a.start();
    await a.controller.pressPlay();
    assert.equal(a.placeholder('last-updated-label'), 'just now');
    const speed = a.byId('limit-download-speed');
    speed.value = '3';
    speed.dispatchEvent(new FakeEvent('change'));
    await b.start();
    assert.equal(b.placeholder('last-updated-label'), 'Never');
    assert.equal(b.placeholder('last-checked-label'), 'just now');
    assert.equal(stored['launcher-last-updated@/games/a'], NOW_ISO);
    assert.equal(b.byId('limit-download-speed').value, '3');
  });

  test('"Last time checked" shows a time, and reads again while the window stays open', async () => {
    const clock = { now: NOW };
    const h = setup({ handlers: { check_for_updates: upToDate }, clock });
    await h.start();
    assert.equal(h.placeholder('last-checked-label'), 'just now');
    clock.now = NOW + 10 * 60_000;
    h.tick();
    assert.equal(h.placeholder('last-checked-label'), '10 min ago');
  });
});
