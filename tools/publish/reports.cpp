/*
 * Builds the three reports tavrin-publish prints about published sites, each a Report filled from
 * releases read through a Site. inspect_site reads one release and writes one labelled line per
 * fact, raising status to 1 for an expired release, a list other than the one the version file
 * names, a bad listed file on a local folder, or a signature that fails to verify. diff_sites
 * reads two releases and appends the text of their diff. check_mirror reads the live release
 * first, then compares the mirror's version file and a sample of files from mirror_sample, sorting
 * each fault into lagging or failed. When a release cannot be read at all, the report carries only
 * `error` and status 1, with `out` left empty.
 */
#include "tools/publish/reports.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "resources/fingerprint.hpp"
#include "resources/release.hpp"
#include "tools/publish/publisher.hpp"

namespace tavrin::publish {
namespace fs = std::filesystem;
namespace {

// Seconds in a day, used to turn the time between now and the expiry into whole days, rounded
// down.
constexpr std::uint64_t kDay = 86400;

// Pads "label:" to 14 columns so the values line up; a longer head gets one space instead. An
// empty label gives 14 spaces, which continues the value column of the line above. Example: "Site"
// becomes "Site:" plus 9 spaces.
void line(std::string& out, std::string_view label, std::string_view value) {
  std::string head = label.empty() ? std::string() : std::string(label) + ":";
  if (head.size() < 14) head.resize(14, ' ');
  else head += ' ';
  out += head;
  out += value;
  out += '\n';
}

// Only exactly 1 takes the singular, so 0 reads "0 days"; callers print "less than a day" for 0
// themselves.
std::string days_text(std::uint64_t days) { return std::to_string(days) + (days == 1 ? " day" : " days"); }

std::string release_text(const VersionFile& v) {
  // A version file without a sequence is shown as unsigned.
  return "release " + v.version + (v.sequence ? " (sequence " + std::to_string(*v.sequence) + ")" : " (unsigned)");
}

// Times before 1970 clamp to 0 so that the unsigned arithmetic against expiry seconds cannot go
// negative.
std::uint64_t seconds_of(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

Report inspect_site(Site& site, std::string_view key, const std::optional<ReleaseKey>& release_key,
                    std::chrono::system_clock::time_point now) {
  Report r;
  auto release = read_release(site, key);
  if (!release) {
    r.error = release.error();
    r.status = 1;
    return r;
  }
  const VersionFile& v = release->version;
  std::string& out = r.out;

  // The empty name names the site's root; when that root is a local symlink, such as
  // OUT/downloads, its target is shown as well.
  std::string where = site.name_of("");
  if (const auto dir = site.folder()) {
    std::error_code ec;
    if (fs::is_symlink(*dir, ec)) where += " (a link to " + fs::read_symlink(*dir, ec).string() + ")";
  }
  line(out, "Site", where);
  line(out, "Label", v.version);
  line(out, "Sequence", v.sequence ? std::to_string(*v.sequence) : "none (unsigned)");
  if (v.expires) {
    const std::uint64_t at = seconds_of(now);
    std::string when = utc_minute_text(*v.expires);
    // An expiry at or before now counts as expired. Example: expiry 100000, now 190000, so ago =
    // 90000 / 86400 = 1 and the line reads "expired 1 day ago".
    if (*v.expires <= at) {
      const std::uint64_t ago = (at - *v.expires) / kDay;
      when += ago == 0 ? " (expired less than a day ago)" : " (expired " + days_text(ago) + " ago)";
      r.warnings.push_back("the release expired on " + utc_minute_text(*v.expires) +
                           ": signed launchers refuse it until a release is published again");
      r.status = 1;
    } else {
      // Days left round down: 6.9 days gives 6, which is under kNearExpiryDays and warns; 7.5 days
      // gives 7 and does not. A warning alone leaves status at 0.
      const std::uint64_t left = (*v.expires - at) / kDay;
      when += left == 0 ? " (less than a day left)" : " (" + days_text(left) + " left)";
      if (left < kNearExpiryDays)
        r.warnings.push_back("the release expires in " + (left == 0 ? std::string("less than a day") : days_text(left)) +
                             ", on " + utc_minute_text(*v.expires) +
                             ": publish again before then, or signed launchers refuse it");
    }
    line(out, "Expires", when);
  } else {
    line(out, "Expires", "never (unsigned)");
  }
  // An absent list and an empty one both print "none". Otherwise the first mirror carries the
  // label and each later one sits on its own unlabelled line.
  if (!v.mirrors || v.mirrors->empty()) {
    line(out, "Mirrors", "none");
  } else {
    for (std::size_t i = 0; i < v.mirrors->size(); ++i) line(out, i == 0 ? "Mirrors" : "", (*v.mirrors)[i]);
  }
  const auto& m = release->manifest;
  const std::uint64_t total = total_size(m);
  // Example: 3 game files and 1 update give "4 (3 game files, 1 update), " and the size; the exact
  // byte count follows only from 1024 bytes up.
  line(out, "Files",
       std::to_string(m.gameFiles.size() + m.updates.size()) + " (" + std::to_string(m.gameFiles.size()) +
           " game files, " + std::to_string(m.updates.size()) + (m.updates.size() == 1 ? " update), " : " updates), ") +
           size_text(total) + (total >= 1024 ? " (" + std::to_string(total) + " bytes)" : ""));
  // Set when the manifest's SHA-256 equals the one the version file names; "none" is shown when
  // the version file names no digest.
  if (release->manifest_matches) {
    line(out, "List", "the one the version file names");
  } else {
    line(out, "List", "NOT the one the version file names: its SHA-256 is " + release->manifest_sha256 +
                          " where the version file names " + v.manifestSha256.value_or("none"));
    r.status = 1;
  }
  // Only a site with a folder on disk is checked. Every wrong file is counted, but only the first
  // is described.
  if (const auto dir = site.folder()) {
    // Sizes only: cheap on any site; the digests are the publisher's to check before a release
    // goes live.
    std::size_t wrong = 0;
    std::string first;
    for (const auto& f : listed_files(m)) {
      const auto st = platform::status(*dir / f.path);
      std::string why;
      // Anything that is not a regular file, including a directory, is reported as missing.
      if (st.type != platform::FileType::Regular) why = "missing";
      else if (st.size != f.entry->size)
        why = std::to_string(st.size) + " bytes where the list says " + std::to_string(f.entry->size);
      if (why.empty()) continue;
      if (wrong++ == 0) first = f.path + ": " + why;
    }
    if (wrong == 0) {
      line(out, "On disk", "every listed file, of its listed size");
    } else {
      line(out, "On disk", std::to_string(wrong) + " listed " + (wrong == 1 ? "file" : "files") +
                               " missing or of another size; the first: " + first);
      r.status = 1;
    }
  }

  // An empty string, meaning no fingerprints file or none named in it, prints "not named by the
  // site". The named fingerprint and this key's are printed side by side and not compared, so a
  // mismatch leaves status unchanged.
  const std::string named = release->fingerprints ? resource_fingerprint_in(*release->fingerprints) : std::string();
  const std::string ours = resource_key_fingerprint(key);
  line(out, "Resource key",
       (named.empty() ? std::string("not named by the site") : named + " (key-fingerprints.txt)") +
           "; this key: " + ours);
  const std::string named_release =
      release->fingerprints ? release_fingerprint_in(*release->fingerprints) : std::string();
  std::string release_line = named_release.empty() ? std::string("not named by the site")
                                                    : named_release + " (key-fingerprints.txt)";
  if (release_key) release_line += "; " + release_key->name + ": " + release_key_fingerprint(release_key->hex);
  line(out, "Release key", release_line);

  // Without a release key, only the signature's presence is reported and status is unchanged.
  if (!release_key) {
    line(out, "Signature", v.signature ? "present, not checked (give --release-pub FILE to check it)" : "none (unsigned)");
  } else if (auto verified = verify_release(v, release_key->hex)) {
    line(out, "Signature", "valid, by " + release_key->name);
  } else {
    line(out, "Signature", "NOT valid with " + release_key->name + ": " + verified.error());
    r.status = 1;
  }
  return r;
}

// The old release is read first; if either read fails, only that error is reported.
Report diff_sites(Site& before, Site& after, std::string_view key) {
  Report r;
  auto old_release = read_release(before, key);
  if (!old_release) {
    r.error = old_release.error();
    r.status = 1;
    return r;
  }
  auto new_release = read_release(after, key);
  if (!new_release) {
    r.error = new_release.error();
    r.status = 1;
    return r;
  }
  line(r.out, "Old", before.name_of("") + ": " + release_text(old_release->version));
  line(r.out, "New", after.name_of("") + ": " + release_text(new_release->version));
  r.out += diff_text(diff_releases(old_release->manifest, new_release->manifest));
  return r;
}

// Only files up to kSampleMaxBytes are considered. They are sorted by path so that the sample does
// not depend on the manifest's order; with kSampleFiles or fewer candidates, all of them are
// returned.
std::vector<ListedFile> mirror_sample(const ListDistributionResult& manifest) {
  std::vector<ListedFile> candidates;
  for (auto& f : listed_files(manifest))
    if (f.entry->size <= kSampleMaxBytes) candidates.push_back(std::move(f));
  std::sort(candidates.begin(), candidates.end(),
            [](const ListedFile& a, const ListedFile& b) { return a.path < b.path; });
  if (candidates.size() <= kSampleFiles) return candidates;

  std::set<std::size_t> chosen;
  // Indices sorted newest-modified first. stable_sort keeps path order among equal times, so ties
  // stay deterministic.
  std::vector<std::size_t> by_age(candidates.size());
  for (std::size_t i = 0; i < by_age.size(); ++i) by_age[i] = i;
  std::stable_sort(by_age.begin(), by_age.end(), [&](std::size_t a, std::size_t b) {
    return candidates[a].entry->modified > candidates[b].entry->modified;
  });
  for (std::size_t i = 0; i < kSampleFiles / 2; ++i) chosen.insert(by_age[i]);
  // The rest spread from the first path to the last; a place already taken passes to the next.
  const std::size_t spread = kSampleFiles - chosen.size();
  for (std::size_t k = 0; k < spread; ++k) {
    // The spread == 1 case avoids a division by zero.
    std::size_t at = spread == 1 ? 0 : k * (candidates.size() - 1) / (spread - 1);
    while (chosen.count(at)) at = (at + 1) % candidates.size();
    chosen.insert(at);
  }
  std::vector<ListedFile> out;
  // std::set walks the indices in ascending order, so the sample comes out in path order, not age
  // order.
  for (std::size_t i : chosen) out.push_back(candidates[i]);
  return out;
}

Report check_mirror(Site& live, Site& mirror, std::string_view key) {
  Report r;
  auto release = read_release(live, key);
  if (!release) {
    r.error = "cannot read the live release: " + release.error();
    r.status = 1;
    return r;
  }
  const VersionFile& v = release->version;
  line(r.out, "Live", release_text(v) + " at " + live.name_of(""));
  std::vector<std::string> lagging, failed;
  // Pads the verdict word to 9 columns, which every word used here fits.
  const auto verdict = [&](std::string_view word, const std::string& text) {
    std::string w(word);
    w.resize(9, ' ');
    r.out += w + text + "\n";
  };

  // The mirror's version file, when it has one.
  ReadFault fault = ReadFault::Other;
  auto theirs = read_version(mirror, key, &fault);
  const bool foreign = fault == ReadFault::ForeignKey;
  const std::string version_url = mirror.name_of("version.vn");
  if (theirs) {
    // Same when label, sequence and manifest digest all match; the digests are compared
    // case-insensitively. Two unsigned files with no sequence compare equal on sequence.
    const bool same = theirs->version == v.version && theirs->sequence == v.sequence &&
                      ascii_lower(theirs->manifestSha256.value_or("")) == ascii_lower(v.manifestSha256.value_or(""));
    if (same) {
      verdict("ok", version_url);
    } else if (theirs->sequence && v.sequence && *theirs->sequence > *v.sequence) {
      verdict("NEWER", version_url + ": " + release_text(*theirs) + ", newer than the live " + release_text(v) +
                           ": is the live site given the right one?");
      failed.push_back(version_url);
    } else {
      verdict("LAGS", version_url + ": " + release_text(*theirs) + ", not the live " + release_text(v));
      lagging.push_back(version_url);
    }
  } else if (fault == ReadFault::Missing) {
    // A missing version file is noted but counted nowhere, so it cannot raise the status.
    verdict("none", version_url + ": no version file (a mirror needs only game-files/ and updates/)");
  } else {
    verdict(foreign ? "FOREIGN" : "FAILED", theirs.error());
    (foreign ? lagging : failed).push_back(version_url);
  }

  const auto sample = mirror_sample(release->manifest);
  for (const auto& f : sample) {
    const std::string url = mirror.name_of(f.path);
    // An error is a failed request; an empty result is a missing file (lagging); otherwise the
    // digests are compared with the listed entry.
    auto got = mirror.digest(f.path, f.entry->size);
    if (!got) {
      verdict("FAILED", got.error());
      failed.push_back(url);
    } else if (!*got) {
      verdict("MISSING", url);
      lagging.push_back(url);
    } else if (auto why = differs_from(*f.entry, **got)) {
      verdict("DIFFERS", url + ": " + *why);
      lagging.push_back(url);
    } else {
      verdict("ok", url);
    }
  }
  const std::string mirror_name = mirror.name_of("");
  // Lagging takes precedence over failed requests in the closing line; both set status 1.
  if (!lagging.empty()) {
    r.out += "The mirror " + mirror_name + " lags: it does not serve the live " + release_text(v) + " (" +
             std::to_string(lagging.size()) + (lagging.size() == 1 ? " file differs" : " files differ") + ")\n";
    r.status = 1;
  } else if (!failed.empty()) {
    r.out += "The mirror " + mirror_name + " could not be checked whole (" + std::to_string(failed.size()) +
             (failed.size() == 1 ? " request failed" : " requests failed") + ")\n";
    r.status = 1;
  } else {
    r.out += "The mirror " + mirror_name + " serves the live " + release_text(v) + " (" +
             std::to_string(sample.size()) + " of " + std::to_string(listed_files(release->manifest).size()) +
             " files checked by their digests)\n";
  }
  return r;
}

}  // namespace tavrin::publish
