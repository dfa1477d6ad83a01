// Builds the tree a static HTTPS host serves for the launcher: the encrypted version file and
// manifest, the game files under game-files/ and updates/, and the optional news. Used by the
// tavrin-publish tool, the tests' fixtures and the demo. Blocking; one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "records/records.hpp"

namespace tavrin::publish {

struct Options {
  std::filesystem::path client_dir;                  // base files -> game-files/
  std::optional<std::filesystem::path> updates_dir;  // update files -> updates/
  std::string version;
  std::string key;                                   // 32 ASCII letters and digits
  std::optional<std::filesystem::path> articles;     // JSON copied to articles.nv as is
  std::filesystem::path out_dir;                     // receives downloads/…
  // Called now and then while hashing: files done, files total, bytes done.
  std::function<void(std::size_t, std::size_t, std::uint64_t)> progress;
};

struct Summary {
  ListDistributionResult manifest;
  std::uint64_t total_bytes = 0;
};

bool is_valid_key(std::string_view key);

Result<Summary> publish(const Options& options);

}  // namespace tavrin::publish
