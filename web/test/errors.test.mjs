import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { explainError } from '../src/assets/errors.js';

describe('the error dialog\'s first line names the common causes', () => {
  // Texts as the native side writes them (the launcher's prefixes, libcurl's and the system's words).
  const rows = [
    ['Failed to fetch listfile: Failed to connect to localhost port 8443 after 0 ms: Couldn\'t connect to server', 'unreachable'],
    ['Failed to fetch version: Could not resolve host: tavrin.invalid', 'unreachable'],
    ['Failed to fetch listfile: SSL certificate problem: unable to get local issuer certificate', 'certificate'],
    ['Failed to fetch listfile: SSL peer certificate or SSH remote key was not OK', 'certificate'],
    ['Download failed: 404 Not Found for Data/c.bin\nURL: https://localhost:8443/downloads/game-files/Data/c.bin', 'not-found'],
    ['Listfile request failed with status: 404 Not Found', 'not-found'],
    ['HTTP 404 for Data/c.bin\nURL: https://localhost:8443/downloads/game-files/Data/c.bin', 'not-found'],
    ['Failed to write /games/wow/Data/common.MPQ: No space left on device', 'disk-full'],
    ['Not enough free space: 302.61 MB needed, 60.00 MB free', 'disk-full'],
    ['No data received for 60 s from https://localhost:8443/downloads/game-files/Data/a.bin', 'stopped'],
    ['Stream error: transfer closed with 1000 bytes remaining to read', 'stopped'],
    ['Download failed: 500 Internal Server Error for Data/c.bin\nURL: https://localhost:8443/x', null],
    // A path that merely contains the digits is not a status: the folder's permissions are the cause.
    ['Failed to create file /games/404/Data/a.bin: Permission denied', 'read-only'],
    ['Failed to lock the launcher folder: Read-only file system', 'read-only'],
    ['Wow.exe not found in the launcher directory.', 'no-game'],
    ["The server's release is not signed: this launcher accepts only releases signed with its release key", 'unverified-release'],
    ["The server's release is not signed with this launcher's release key", 'unverified-release'],
    ["The server's list of files is not the one its release was signed with: its SHA-256 is 9f2c (4096 bytes) where the release names 41aa (4090 bytes)", 'unverified-release'],
    // The path is the server's word, not a cause.
    ["The server's list of files names no SHA-256 for Data/certificate 404.txt: a signed release must name one for every file", 'unverified-release'],
    // An expired or older release is genuine: not named as one that could not be confirmed.
    ["The server's release expired on 2026-12-14 10:00 UTC: the launcher cannot confirm it is current", null],
    ["The server's release (sequence 100) is older than one this launcher has already accepted (sequence 200): it will not go back to it", null],
    ['Download cancelled', null],
    ['', null],
  ];
  for (const [text, cause] of rows) {
    test(`${JSON.stringify(text.slice(0, 60))} -> ${cause}`, () => {
      const explained = explainError(text);
      assert.equal(explained ? explained.cause : null, cause);
      if (explained) assert.ok(explained.line.length > 0 && !explained.line.includes('\n'));
    });
  }
});
