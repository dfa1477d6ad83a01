import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  createProgressTracker,
  errorText,
  isBlockedKey,
  loadSettings,
  parseSpeedLimit,
  readSpeedLimit,
  selectFiles,
} from '../src/assets/state.js';
import { makeStorage } from '../testing/harness.mjs';

describe('stored settings', () => {
  const rows = [
    [{}, { speedLimitText: '0', updatesOnly: false, deleteCache: true }],
    [
      { downloadSpeedLimit: '2.5', downloadUpdatesOnly: 'true', deleteCacheBeforePlay: 'false' },
      { speedLimitText: '2.5', updatesOnly: true, deleteCache: false },
    ],
    // Booleans are read strictly; only the exact text "true" counts.
    [
      { downloadSpeedLimit: '', downloadUpdatesOnly: 'TRUE', deleteCacheBeforePlay: 'yes' },
      { speedLimitText: '', updatesOnly: false, deleteCache: false },
    ],
    [{ deleteCacheBeforePlay: 'true' }, { speedLimitText: '0', updatesOnly: false, deleteCache: true }],
  ];
  for (const [stored, expected] of rows) {
    test(JSON.stringify(stored), () => assert.deepEqual(loadSettings(makeStorage(stored)), expected));
  }

  test('a storage that refuses access reads as empty', () => {
    const broken = {
      getItem() {
        throw new Error('SecurityError');
      },
    };
    assert.deepEqual(loadSettings(broken), { speedLimitText: '0', updatesOnly: false, deleteCache: true });
  });
});

describe('speed limit: all of the text, trimmed, or invalid with the reason', () => {
  // Each row: the field's text, the limit it gives (0 = none, also for an invalid text), and
  // the problem ('' when valid).
  const rows = [
    ['0', 0, ''],
    ['2', 2, ''],
    ['2.5', 2.5, ''],
    ['.5', 0.5, ''],
    ['2.', 2, ''],
    // A decimal comma is a decimal point: the field is typed by players of every locale.
    ['2,5', 2.5, ''],
    [',5', 0.5, ''],
    // Spaces at either end, as a paste brings them, are not part of the number.
    [' 4', 4, ''],
    ['4 \t', 4, ''],
    ['', 0, ''],
    ['   ', 0, ''],
    [null, 0, ''],
    ['-0', 0, ''],
    ['10000', 10000, ''],
    // Anything left over is not read as a number at all.
    ['3x', 0, 'not-a-number'],
    ['1e9', 0, 'not-a-number'],
    ['1e3', 0, 'not-a-number'],
    ['0.75MB', 0, 'not-a-number'],
    ['2,5 MB/s', 0, 'not-a-number'],
    ['1.2.3', 0, 'not-a-number'],
    ['1,2,3', 0, 'not-a-number'],
    ['+5', 0, 'not-a-number'],
    ['x3', 0, 'not-a-number'],
    ['Infinity', 0, 'not-a-number'],
    ['0x10', 0, 'not-a-number'],
    ['2 5', 0, 'not-a-number'],
    ['-1', 0, 'negative'],
    ['-0.5', 0, 'negative'],
    ['10000.5', 0, 'too-large'],
    ['99999999999999999999', 0, 'too-large'],
  ];
  for (const [text, mbps, problem] of rows) {
    test(`${JSON.stringify(text)} -> ${problem || mbps}`, () => {
      const read = readSpeedLimit(text);
      assert.deepEqual([parseSpeedLimit(text), read.valid, read.problem], [mbps, problem === '', problem]);
    });
  }
});

describe('overall progress value of a run', () => {
  // Each row: the events of one run (only the fields that matter) and, per event, the number
  // shown (rounded) and the overall bar's value.
  const event = (downloaded, total, overallPercent, totalFiles = 281) => ({
    totalBytesDownloaded: downloaded,
    totalBytesToDownload: total,
    overallPercent,
    totalFiles,
    currentFileIndex: 0,
    currentFileBytes: 0,
    currentFileTotal: 1,
  });
  const MB = 1_048_576;
  const rows = [
    // A file start at file 68 of 281 carries the file count's share; the bytes say 3 %.
    ['bytes over the announced total', [event(10.09 * MB, 302.61 * MB, 24)], [[3, 3.33]]],
    ["no byte total: the event's own percentage", [event(0, 0, 40)], [[40, 40]]],
    ['no byte total and no percentage', [event(0, 0, null)], [[0, 0]]],
    ['absent byte fields', [{ overallPercent: 12.4, totalFiles: 0 }], [[12, 12.4]]],
    ['more bytes than announced: the number passes 100', [event(1_084_000, MB, 99)], [[103, 103.38]]],
    [
      'the bar never moves backwards, the number follows the event',
      [event(1000, 2000, 0), event(800, 2000, 0), event(1500, 2000, 0)],
      [
        [50, 50],
        [40, 50],
        [75, 75],
      ],
    ],
  ];
  for (const [name, events, expected] of rows) {
    test(name, () => {
      const tracker = createProgressTracker();
      const seen = events.map((p) => {
        const { current, overall } = tracker.update(p);
        return [Math.round(current), Math.round(overall * 100) / 100];
      });
      assert.deepEqual(seen, expected);
    });
  }

  test('a reset starts the next run from 0', () => {
    const tracker = createProgressTracker();
    tracker.update(event(2000, 2000, 100));
    tracker.reset();
    assert.equal(tracker.update(event(100, 2000, 0)).overall, 5);
  });
});

test('"updates only" keeps exactly the entries whose source is "updates"', () => {
  const files = [
    { path: 'Data/common.MPQ', source: 'game-files', size: 10 },
    { path: 'Data/patch-T.MPQ', source: 'updates', size: 5 },
    { path: 'Data/patch-U.MPQ', source: 'Updates', size: 5 },
  ];
  assert.deepEqual(selectFiles(files, true), [files[1]]);
  assert.deepEqual(selectFiles(files, false), files);
  assert.deepEqual(selectFiles(undefined, false), []);
});

describe('blocked keys', () => {
  const rows = [
    [{ key: 'F12' }, true],
    [{ key: 'r', ctrlKey: true }, true],
    [{ key: 'r', metaKey: true }, true],
    [{ key: 'R', ctrlKey: true, shiftKey: true }, false], // hard reload is not blocked
    [{ key: 'r' }, false],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'J', metaKey: true, shiftKey: true }, true],
    [{ key: 'C', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'I', ctrlKey: true }, false],
    [{ key: 'c', ctrlKey: true }, false], // copy stays
    [{ key: 'U', ctrlKey: true }, true],
    [{ key: 'U', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'u', ctrlKey: true }, false],
    [{ key: 'F5' }, false],
  ];
  for (const [e, blocked] of rows) {
    test(`${JSON.stringify(e)} -> ${blocked ? 'blocked' : 'allowed'}`, () => assert.equal(isBlockedKey(e), blocked));
  }
});

test('error text of a rejected command', () => {
  assert.equal(errorText('Failed to fetch version: timeout'), 'Failed to fetch version: timeout');
  assert.equal(errorText(new Error('boom')), 'boom');
  assert.equal(errorText({ message: 'from an object' }), 'from an object');
  assert.equal(errorText(undefined), 'Unknown error');
  assert.equal(errorText({ code: 5 }), 'Unknown error');
});
