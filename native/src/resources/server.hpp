// Everything fetched from the server apart from the game files: the two encrypted resources
// (version file, manifest) and the news.
// Called from command tasks; each call uses the caller's client and keeps nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/app.hpp"
#include "base/result.hpp"
#include "resources/http_client.hpp"
#include "records/compact_manifest.hpp"
#include "records/records.hpp"

namespace tavrin {

// The failure texts of one encrypted resource, by step.
struct EncryptedResource {
  std::string_view path;         // under the origin, e.g. "/downloads/version.vn"
  std::string_view send_text;    // step 1
  std::string_view status_text;  // step 2
  std::string_view body_text;    // step 3
  std::string_view parse_text;   // parsing the plain text
  std::size_t max_body;          // a larger body is refused while it streams
};

// Far above any real version file or news, and above a manifest of a few hundred thousand
// entries; a hostile or broken server cannot make the launcher hold more.
inline constexpr std::size_t kSmallBodyLimit = 1024 * 1024;
inline constexpr std::size_t kManifestBodyLimit = 64 * 1024 * 1024;

inline constexpr EncryptedResource kVersionResource{
    "/downloads/version.vn", "Failed to fetch version file: ",
    "Version file request failed with status: ", "Failed to read version response: ",
    "Invalid version file: ", kSmallBodyLimit};
inline constexpr EncryptedResource kManifestResource{
    "/downloads/listfile.nv", "Failed to fetch listfile: ",
    "Listfile request failed with status: ", "Failed to read response: ", "Invalid listfile: ",
    kManifestBodyLimit};
inline constexpr std::string_view kArticlesPath = "/downloads/articles.nv";

// GET, accept 2xx, read the whole body, decrypt. The plain text, or the step's error text.
Result<std::string> fetch_encrypted_resource(HttpClient& client, const Settings& settings,
                                             const EncryptedResource& resource);

// The server's version, trimmed; callers treat any failure as "version unknown".
Result<std::string> fetch_version(HttpClient& client, const Settings& settings);

// The manifest, as the checks read it: paths, hashes and sizes only ("Invalid listfile: " … on a
// bad plain text).
Result<CompactManifest> fetch_compact_manifest(HttpClient& client, const Settings& settings);

// The news; an empty list for every failure but an unbuildable client.
Result<std::vector<Article>> fetch_articles(const Settings& settings, const Env& env);

}  // namespace tavrin
