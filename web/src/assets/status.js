// Texts of the download panel's idle line and of a running check: what UPDATE will fetch, what
// "Download only updates" left out, how far a check has hashed, and what a full repair costs.
// Pure: runs under Node.

import { countText, formatSize, formatSizeOf } from './format.js';

const totalSize = (files) => files.reduce((sum, f) => sum + (Number(f && f.size) || 0), 0);

/**
 * The line beside UPDATE after a check: "281 files · 303 MB to download", followed by what
 * "Download only updates" skipped ("12 base files skipped (Download only updates)"), so a player
 * who brings their own base client learns that some of it is missing or different. `doneBytes`
 * of the list already in (a run cancelled or cut) are not to download again: "281 files · 228 MB
 * to download · 75.0 MB already in". Empty when there is nothing to say.
 */
export function pendingSummary(selected, checked, updatesOnly, doneBytes = 0) {
  const parts = [];
  if (selected.length > 0) {
    const total = totalSize(selected);
    const done = Math.min(Math.max(0, Number(doneBytes) || 0), total);
    parts.push(`${countText(selected.length, 'file')} \u00b7 ${formatSize(total - done)} to download`);
    if (done > 0) parts.push(`${formatSize(done)} already in`);
  }
  if (updatesOnly) {
    const skipped = checked.filter((f) => f && f.source !== 'updates').length;
    if (skipped > 0) parts.push(`${countText(skipped, 'base file')} skipped (Download only updates)`);
  }
  return parts.join(' \u00b7 ');
}

/** "Checking files… 120 / 281 · 1.20 of 15.30 GB" from a check-progress payload. */
export function checkProgressText(p) {
  const done = Number(p && p.filesChecked) || 0;
  const total = Number(p && p.totalFiles) || 0;
  return `Checking files\u2026 ${done} / ${total} \u00b7 ${formatSizeOf(p && p.bytesChecked, p && p.totalBytes)}`;
}

/** The share of the check's bytes hashed, in percent (files when no byte is listed). */
export function checkProgressPercent(p) {
  const bytes = Number(p && p.totalBytes) || 0;
  if (bytes > 0) return ((Number(p.bytesChecked) || 0) / bytes) * 100;
  const files = Number(p && p.totalFiles) || 0;
  return files > 0 ? ((Number(p.filesChecked) || 0) / files) * 100 : 0;
}

/**
 * The full repair's question. `whole` is the distribution's size as the last check saw it
 * ({ files, bytes }), or null when no check has listed it in this session.
 */
export function fullRepairQuestion(whole) {
  if (whole && whole.files > 0) {
    return `Full repair downloads every file of the game again: ${countText(whole.files, 'file')} \u00b7 ${formatSize(whole.bytes)}, whatever is on the disk.`;
  }
  return 'Full repair downloads every file of the game again, whatever is on the disk.';
}

/**
 * The line beside UPDATE while "Download only updates" leaves base files out: the game is not
 * whole, and UPDATE now fetches them.
 */
export function incompleteSummary(missing) {
  return `The game is incomplete: ${countText(missing.length, 'base file')} (${formatSize(totalSize(missing))}) missing or different. UPDATE installs them.`;
}

/** Under the "Download only updates" box, when ticking it leaves base files out. Empty otherwise. */
export function updatesOnlyNote(missing) {
  if (missing.length === 0) return '';
  return `${countText(missing.length, 'base file')} of this folder ${missing.length === 1 ? 'is' : 'are'} missing or different: the game cannot start without them, so UPDATE still offers them after the updates.`;
}

/** The line beside UPDATE after a run that failed: what is in, and that the next run resumes. */
export function resumeSummary(p) {
  const done = Number(p && p.totalBytesDownloaded) || 0;
  const total = Number(p && p.totalBytesToDownload) || 0;
  return `${formatSizeOf(done, total)} already in \u00b7 Retry or UPDATE resumes from there`;
}

/**
 * The line beside UPDATE when nothing of the game is in the folder yet: the whole game comes,
 * with its size, and the room on the disk when known (`freeBytes` null: not measured).
 */
export function wholeGameSummary(files, freeBytes) {
  const size = `The whole game will be installed: ${countText(files.length, 'file')} \u00b7 ${formatSize(totalSize(files))}`;
  return freeBytes === null ? size : `${size} \u00b7 ${formatSize(freeBytes)} free on this disk`;
}

/**
 * The line beside UPDATE when the check found that the folder cannot be written: the system's
 * words and the next step, short enough for the line's one row.
 */
export function folderProblemLine(reason) {
  return `Cannot write to this folder (${reason}): move the game elsewhere or change the folder\u2019s permissions.`;
}
