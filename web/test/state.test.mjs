import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { errorText, isBlockedKey, loadSettings, parseSpeedLimit, selectFiles } from '../src/assets/state.js';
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

describe('speed limit from the input text', () => {
  const rows = [
    ['0', 0],
    ['2', 2],
    ['2.5', 2.5],
    ['3x', 3],
    ['0.75MB', 0.75],
    ['x3', 0],
    ['', 0],
    [null, 0],
    ['Infinity', 0],
  ];
  for (const [text, expected] of rows) {
    test(`${JSON.stringify(text)} -> ${expected}`, () => assert.equal(parseSpeedLimit(text), expected));
  }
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
