import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { checkProgressPercent, checkProgressText, fullRepairQuestion, pendingSummary } from '../src/assets/status.js';

const file = (size, source = 'game-files') => ({ path: `Data/${size}.bin`, source, size });

describe('the line beside UPDATE', () => {
  const base = [file(1_048_576), file(2_097_152)];
  const patch = [file(512, 'updates')];
  const rows = [
    ['nothing pending', [[], [], false], ''],
    ['one file', [[file(1023)], [file(1023)], false], '1 file \u00b7 1023 B to download'],
    ['count and bytes', [base, base, false], '2 files \u00b7 3.00 MB to download'],
    // A run cancelled or cut: what is in is not to download again.
    ['with bytes already in', [base, base, false, 1_048_576], '2 files \u00b7 2.00 MB to download \u00b7 1.00 MB already in'],
    [
      'updates only: what it left out',
      [patch, [...base, ...patch], true],
      '1 file \u00b7 512 B to download \u00b7 2 base files skipped (Download only updates)',
    ],
    ['updates only, nothing left to fetch', [[], base, true], '2 base files skipped (Download only updates)'],
    ['updates only with no base file found', [patch, patch, true], '1 file \u00b7 512 B to download'],
  ];
  for (const [name, args, expected] of rows) {
    test(name, () => assert.equal(pendingSummary(...args), expected));
  }
});

describe('a check\'s progress', () => {
  const rows = [
    [{ filesChecked: 120, totalFiles: 281, bytesChecked: 1_288_490_189, totalBytes: 16_428_249_907 },
      'Checking files\u2026 120 / 281 \u00b7 1.2 of 15.3 GB', 7.84],
    [{ filesChecked: 3, totalFiles: 4, bytesChecked: 0, totalBytes: 0 }, 'Checking files\u2026 3 / 4 \u00b7 0 of 0 B', 75],
    [{ filesChecked: 0, totalFiles: 0, bytesChecked: 0, totalBytes: 0 }, 'Checking files\u2026 0 / 0 \u00b7 0 of 0 B', 0],
  ];
  for (const [p, text, percent] of rows) {
    test(text, () => {
      assert.equal(checkProgressText(p), text);
      assert.equal(Number(checkProgressPercent(p).toFixed(2)), percent);
    });
  }
});

test('the full repair\'s question says what it costs when a check has listed it', () => {
  assert.equal(
    fullRepairQuestion({ files: 281, bytes: 317_311_959 }),
    'Full repair downloads every file of the game again: 281 files \u00b7 303 MB, whatever is on the disk.',
  );
  assert.equal(fullRepairQuestion(null), 'Full repair downloads every file of the game again, whatever is on the disk.');
});
