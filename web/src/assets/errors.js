// Plain first lines for the error dialog: what a failure means to a player, what they can do about
// it, and which button can help. The exact text is always shown below the line (it is what a
// support channel needs). A failure the native side named by its kind (a code beside the text) is
// explained from that code; for the others this module recognises the common causes in the text.
// Pure: runs under Node.

// By the kind the native side names. `next`: the button beside OK: 'retry' where repeating can
// help, 'check-files' where a fresh check can, none where neither can (the same request brings
// the same refusal).
const KINDS = {
  'no-answer': {
    line: 'The server stopped answering. Try again in a moment: what is already downloaded stays, and the download goes on from there.',
    next: 'retry',
  },
  busy: {
    line: 'The server is too busy right now (many players are updating at once). Try again in a few minutes: what is already downloaded stays.',
    next: 'retry',
  },
  'server-error': {
    line: 'The server ran into an error of its own. Try again in a few minutes; if it keeps happening, tell the server\u2019s staff.',
    next: 'retry',
  },
  'damaged-file': {
    line: 'The server sent a damaged file: it is not the file the server\u2019s own list names, so the launcher left the game as it was. Asking again brings the same file: tell the server\u2019s staff. \u201cCheck files\u201d picks up a corrected list once they have mended it.',
    next: 'check-files',
  },
  'older-release': {
    line: 'The server offers an older release than one this launcher has already installed, so the launcher changed nothing. This is for the server\u2019s staff to mend: tell them.',
    next: null,
  },
  'expired-release': {
    line: 'The server\u2019s release has expired, so the launcher cannot tell that it is current and changed nothing. Check the computer\u2019s date; otherwise the server\u2019s staff must publish it again.',
    next: null,
  },
  'foreign-key': {
    line: 'This launcher does not belong to this server: the server\u2019s files are sealed with another key. Get the launcher from the server\u2019s own website.',
    next: null,
  },
};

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

/**
 * What the error dialog says and offers for a failure as a command rejects with it: its text, or
 * { message, kind } when the native side named the kind. { cause, line, next }: `line` is '' for
 * a failure of no known cause; `next` is 'retry' (the default: repeating may help), 'check-files'
 * or null (only OK).
 */
export function explainFailure(failure) {
  const kind = failure && typeof failure === 'object' && typeof failure.kind === 'string' ? failure.kind : '';
  if (Object.prototype.hasOwnProperty.call(KINDS, kind)) return { cause: kind, ...KINDS[kind] };
  const text = typeof failure === 'string' ? failure : failure && failure.message ? String(failure.message) : '';
  const explained = explainError(text);
  return explained ? { ...explained, next: 'retry' } : { cause: null, line: '', next: 'retry' };
}

/** The text the native side answers for a run the player stopped: not an error to them. */
export const CANCELLED_TEXT = 'Download cancelled';

export const PLAY_STILL_WORKS = 'The game is installed: PLAY still starts it with the files you have.';
