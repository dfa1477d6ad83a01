import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  fileNameOf,
  formatRelativeTime,
  formatRemaining,
  formatSize,
  formatSizeOf,
  formatSizePair,
  formatSpeed,
} from '../src/assets/format.js';

const table = (name, rows, fn) => {
  describe(name, () => {
    for (const [input, expected] of rows) {
      test(`${JSON.stringify(input)} -> ${JSON.stringify(expected)}`, () => {
        assert.equal(fn(...(Array.isArray(input) ? input : [input])), expected);
      });
    }
  });
};

table(
  'size text',
  [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1_048_575, '1024 KB'],
    [1_572_864, '1.50 MB'],
    [1_073_741_823, '1024 MB'],
    // Three significant digits in every unit, decided on the rounded value.
    [10_482_000, '10.0 MB'],
    [10_480_000, '9.99 MB'],
    [104_857_600, '100 MB'],
    [216_651_776, '207 MB'],
    [1_073_741_824, '1.00 GB'],
    [5_905_580_032, '5.50 GB'],
  ],
  formatSize,
);

table(
  'speed text',
  [
    [0, '0 B/s'],
    [-5, '0 B/s'],
    [null, '0 B/s'],
    [Number.NaN, '0 B/s'],
    [0.4, '0 B/s'],
    [512.4, '512 B/s'],
    [1023.6, '1024 B/s'],
    [1024, '1.00 KB/s'],
    [1_048_576, '1.00 MB/s'],
    [157_286, '154 KB/s'],
    [3_250_585.6, '3.10 MB/s'],
  ],
  formatSpeed,
);

describe('relative time', () => {
  const now = Date.parse('2025-01-31T18:04:05.123Z');
  const ago = (ms) => new Date(now - ms).toISOString();
  const SEC = 1000;
  const MIN = 60 * SEC;
  const HOUR = 60 * MIN;
  const DAY = 24 * HOUR;
  const rows = [
    [null, 'Never'],
    ['', 'Never'],
    ['not a date', 'Never'],
    [ago(0), 'just now'],
    [ago(59 * SEC + 999), 'just now'],
    [ago(60 * SEC), '1 min ago'],
    [ago(59 * MIN + 59 * SEC), '59 min ago'],
    [ago(HOUR), '1 hour ago'],
    [ago(HOUR + 5 * MIN), '1 hour ago'],
    [ago(2 * HOUR), '2 hours ago'],
    [ago(23 * HOUR + 59 * MIN), '23 hours ago'],
    [ago(DAY), '1 day ago'],
    [ago(3 * DAY), '3 days ago'],
    [ago(29 * DAY + 23 * HOUR), '29 days ago'],
    [ago(30 * DAY), 'long ago'],
    [ago(45 * DAY), 'long ago'],
    [ago(-5 * MIN), 'just now'],
  ];
  for (const [stored, expected] of rows) {
    test(`${stored} -> ${expected}`, () => assert.equal(formatRelativeTime(stored, now), expected));
  }
});

table(
  'remaining time',
  [
    [[1000, 0, 0], '0:00'],
    [[1000, 0, 100], '0:10'],
    [[1000, 999, 100], '0:01'], // partial seconds round up
    [[6000, 0, 100], '1:00'],
    [[3599, 0, 1], '59:59'],
    [[3600, 0, 1], '1:00:00'],
    [[7507, 0, 1], '2:05:07'],
    [[49_325, 0, 1], '13:42:05'],
    [[99 * 3600 + 3599, 0, 1], '99:59:59'],
    [[100 * 3600, 0, 1], '4d 04:00:00'], // days past 99 hours
    [[146_085_536_000, 0, 123], '13746d 09:08:05'], // a crawl reads in days
    [[1000, 1000, 100], '0:00'],
    [[1000, 1300, 100], '0:00'], // more arrived than announced: never negative
    [[1000, 0, null], '0:00'],
  ],
  formatRemaining,
);

table(
  'file name of a path',
  [
    ['Data/enUS/patch-enUS-4.MPQ', 'patch-enUS-4.MPQ'],
    ['Data\\patch-A.MPQ', 'patch-A.MPQ'],
    ['Interface\\AddOns/Frost/frost.lua', 'frost.lua'],
    ['Wow.exe', 'Wow.exe'],
    ['Data/', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ],
  fileNameOf,
);

table(
  'bytes done of a total, in the total\'s unit and decimals',
  [
    [[0, 0], '0 of 0 B'],
    [[120, 500], '120 of 500 B'],
    [[512, 2048], '0.50 of 2.00 KB'],
    [[0, 41_943_040], '0 of 40.0 MB'],
    [[1_288_490_189, 16_428_249_907], '1.2 of 15.3 GB'],
    [[16_428_249_907, 16_428_249_907], '15.3 of 15.3 GB'],
    // More in than announced: the larger figure picks the unit.
    [[2_048, 1_000], '2.00 of 0.98 KB'],
  ],
  formatSizeOf,
);

table(
  'the size line: both sides in one unit',
  [
    [[0, 0], '0 B / 0 B'],
    [[5_368_709, 83_886_080], '5.1 MB / 80.0 MB'],
    [[0, 216_651_776], '0 MB / 207 MB'],
    [[1_023, 1_024], '1.00 KB / 1.00 KB'],
  ],
  formatSizePair,
);
