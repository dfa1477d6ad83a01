// Plain first lines for the error dialog: what a command's exact text means to a player and what
// they can do about it. The exact text is always shown below the line (it is what a support
// channel needs); this module only recognises the common causes in it. Pure: runs under Node.

// Checked in order: the first cause whose pattern matches the text names the line. A full disk
// is named before anything else because a write failure can carry a connection's words too; a
// status is matched only where the launcher writes one ("Download failed: 404 …", "HTTP 404").
const CAUSES = [
  {
    cause: 'disk-full',
    pattern: /No space left on device|Not enough free space|Disk quota exceeded/i,
    line: 'There is not enough room on the disk. Free some space on the game\u2019s drive, then try again.',
  },
  {
    // A launcher with a release key refuses what the operator's key does not vouch for: the
    // version file unsigned or signed with another key, or a list of files that is not the signed
    // one. A path in the last text may hold any word, hence before the causes named by words.
    cause: 'unverified-release',
    pattern: /The server's release is not signed|not the one its release was signed with|a signed release must name one for every file/,
    line: 'The launcher could not confirm that the server\u2019s update is genuine, so it changed nothing in the game. Try again later, or tell the server\u2019s staff.',
  },
  {
    cause: 'no-game',
    pattern: /Wow\.exe not found/i,
    line: 'The game is not in this folder yet. Press \u201cCheck files\u201d to find what is missing, then UPDATE to install it; or put the launcher into the game\u2019s own folder.',
  },
  {
    cause: 'read-only',
    pattern: /Read-only file system|Permission denied|Access is denied|Operation not permitted/i,
    line: 'The launcher cannot write to the game\u2019s folder. Move the game to a folder you can write to, or change this folder\u2019s permissions, then try again.',
  },
  {
    cause: 'not-found',
    pattern: /(?:Download failed: |HTTP |status:? )404\b/i,
    line: 'The server has no update files where the launcher looks for them (404). It may be publishing a new version: try again later.',
  },
  {
    cause: 'certificate',
    pattern: /certificate|SSL peer|SSL connect error|self[- ]signed/i,
    line: 'The secure connection to the server was refused: its certificate is not trusted. Check the computer\u2019s date and time, or ask the server\u2019s staff.',
  },
  {
    cause: 'unreachable',
    pattern: /Couldn't connect to server|Could not resolve|Couldn't resolve|Failed to connect to|Connection refused|Network is unreachable|No route to host/i,
    line: 'The launcher cannot reach the server. Check the internet connection; the server may also be down for a while.',
  },
  {
    cause: 'stopped',
    pattern: /No data received for|Stream error|transfer closed|Connection reset|Connection died|Recv failure|Operation timed out|Timeout was reached/i,
    line: 'The server stopped sending. Try again: files already complete are not fetched again.',
  },
];

/** { cause, line } for a known cause of `text`, or null. */
export function explainError(text) {
  const t = typeof text === 'string' ? text : '';
  for (const c of CAUSES) {
    if (c.pattern.test(t)) return { cause: c.cause, line: c.line };
  }
  return null;
}

/** The text the native side answers for a run the player stopped: not an error to them. */
export const CANCELLED_TEXT = 'Download cancelled';

export const PLAY_STILL_WORKS = 'The game is installed: PLAY still starts it with the files you have.';
