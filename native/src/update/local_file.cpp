#include "update/local_file.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "common/file_hash.hpp"
#include "base/text.hpp"
#include "folder/manifest_path.hpp"
#include "update/check_progress.hpp"
#include "platform/platform.hpp"

namespace tavrin {

std::string actual_text(const FileVerdict& verdict) {
  switch (verdict.status) {
    case FileHash::Status::Missing: return "missing";
    case FileHash::Status::Error: return "error";
    case FileHash::Status::Ok: break;
  }
  if (verdict.sha256_differs) return digest_text(verdict.digest) + " (not the signed SHA-256)";
  return digest_text(verdict.digest);
}

namespace {

// Runs `one(i, scratch)` for every i below `count`, spread over a few threads so that one file is
// hashed while another is being read (or, for missing files, while another is being looked up).
// `scratch` is a buffer of the thread's own, kept from one call to the next.
template <class One>
void spread(std::size_t count, const One& one) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    platform::NativeString scratch;
    for (std::size_t i; (i = next.fetch_add(1)) < count;) one(i, scratch);
  };
  // A few threads are enough to overlap reading with hashing; more would only make a spinning
  // disk seek between files.
  const unsigned wanted = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::jthread> helpers;
  for (unsigned k = 1; k < wanted && k < count; ++k) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads only means a slower scan
    }
  }
  work();
}  // the jthreads join here

}  // namespace

std::vector<FileVerdict> check_paths(const std::filesystem::path& dir,
                                     const std::vector<PathToCheck>& items,
                                     CheckProgressMeter* meter) {
  std::vector<FileVerdict> out(items.size());
  // What `dir / relative_path` gives, built in one buffer per thread instead of a path object
  // per file.
  platform::NativeString prefix = dir.native();
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != std::filesystem::path::preferred_separator)
    prefix += '/';
  auto verdict_of = [&](const PathToCheck& item, FileVerdict& verdict, platform::NativeString& full,
                        ReadObserver* observer) {
    // Reported as missing, never opened.
    if (!is_contained_path(item.relative_path)) return;
    if (judge_listed_name(dir, item.relative_path) != ListedName::GameFile) return;
    full.assign(prefix);
    platform::append_utf8(full, item.relative_path);
    const FileHash hash = hash_file(full.c_str(), observer, item.sha256.empty() ? WithSha256::No : WithSha256::Yes);
    verdict.status = hash.status;
    verdict.digest = hash.digest;
    if (hash.status != FileHash::Status::Ok) return;
    char text[8];
    digest_chars(hash.digest, text);
    verdict.sha256_differs = !item.sha256.empty() && hash.sha256 != item.sha256;
    verdict.needsUpdate = item.expected != std::string_view(text, 8) || verdict.sha256_differs;
  };
  spread(items.size(), [&](std::size_t i, platform::NativeString& full) {
    if (!meter) return verdict_of(items[i], out[i], full, nullptr);
    FileTally tally(*meter, items[i].size);
    verdict_of(items[i], out[i], full, &tally);
    tally.done();
  });
  if (meter) meter->finish();
  return out;
}

}  // namespace tavrin
