// What tavrin-publish says about published sites: `inspect` (the release a site serves), `diff`
// (what changed between two releases) and `check-mirror` (whether a mirror serves the live
// release). Each reads sites through site.hpp and returns its text and exit status, which the
// tool prints. Blocking; one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/publish/site.hpp"

namespace tavrin::publish {

struct Report {
  std::string out;                    // for standard output
  std::vector<std::string> warnings;  // for standard error, one line each
  int status = 0;                     // 0: all is well; 1: something is wrong, said in `out`
  std::optional<std::string> error;   // nothing could be said: why (status 1)
};

// A release public key given to check a signature, and how to name it.
struct ReleaseKey {
  std::string hex;   // Settings::release_key's form
  std::string name;  // the file it came from
};

// Label, sequence, expiry and days left, mirrors, files and size, the keys' fingerprints and
// the signature. Status 1 when the list is not the one the version file names, the signature
// does not verify with `release_key` (when given), the release has expired, or (a local site)
// a listed file is missing or of another size. An expiry under kNearExpiryDays away warns.
Report inspect_site(Site& site, std::string_view key, const std::optional<ReleaseKey>& release_key,
                    std::chrono::system_clock::time_point now);

// Every added, changed and removed file with its sizes, then the totals.
Report diff_sites(Site& before, Site& after, std::string_view key);

// Whether `mirror` serves the release `live` serves: its version file (when it has one: a mirror
// needs only game-files/ and updates/) and a sample of files (mirror_sample), each by its
// digests. A lagging mirror (an older version file, a file missing or with other bytes) is named
// with the URL of each such file; status 1.
Report check_mirror(Site& live, Site& mirror, std::string_view key);

// The files check-mirror fetches, at most kSampleFiles of at most kSampleMaxBytes each: the ones
// modified last (the likeliest to have changed in the latest release), then ones spread evenly
// over the list by path. Deterministic: the same list gives the same sample.
inline constexpr std::size_t kSampleFiles = 8;
inline constexpr std::uint64_t kSampleMaxBytes = 64ull * 1024 * 1024;
std::vector<ListedFile> mirror_sample(const ListDistributionResult& manifest);

}  // namespace tavrin::publish
