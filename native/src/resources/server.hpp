// Everything fetched from the server apart from the game files: the two encrypted resources
// (version file, manifest) and the news.
// Called from command tasks; each call uses the caller's client and keeps nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/app.hpp"
#include "base/result.hpp"
#include "resources/http_client.hpp"
#include "resources/release.hpp"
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

// A resource's bytes as the server sent them, before decryption: what a version file binds.
struct ResourceBytes {
  std::optional<std::string> sha256;  // lower-case hex; none when the system could not hash
  std::uint64_t size = 0;
};

// GET, accept 2xx, read the whole body, decrypt. The plain text, or the step's error text.
// With `bytes`, the body's digest and size land there once it has arrived whole. A raised
// `cancel` ends the request within a poll (kPollInterval) as the step-1 text + "cancelled".
// With `failure_kind`, a failure names its kind there (base/failure_kind.hpp): no answer, busy or
// a server error, or a body that does not open with the launcher's key; else it is left alone.
Result<std::string> fetch_encrypted_resource(HttpClient& client, const Settings& settings,
                                             const EncryptedResource& resource, ResourceBytes* bytes = nullptr,
                                             const std::atomic<bool>* cancel = nullptr,
                                             std::string* failure_kind = nullptr);
// A body that did not decrypt (`decrypt_error`): the site's key-fingerprints.txt tells another
// key ("The server's files are sealed with another key than this launcher's (fingerprint …; the
// server's key: …)", kind foreign-key) from a damaged file sealed with this launcher's key (kind
// damaged-file); a site that names no key gets the launcher's fingerprint and the decrypt error.
Result<std::string> explain_sealed_with_other_key(HttpClient& client, const Settings& settings,
                                                  const EncryptedResource& resource, std::string_view decrypt_error,
                                                  const std::atomic<bool>* cancel, std::string* failure_kind);

// What the version file says: the label and, from a publisher that binds them, the manifest it
// was published with.
struct ServerVersion {
  std::string label;  // trimmed
  std::optional<std::string> manifest_sha256;
  std::optional<std::uint64_t> manifest_size;
  // Set exactly when the launcher has a release key and the file's signature verified with it.
  std::optional<SignedRelease> release;
  bool keep_dropped_files = false;  // the release asks that the files it dropped stay
};

// The server's version. With a release key in `settings`, only a version file signed with it
// is one: an unsigned or wrongly signed file fails with release.hpp's texts (its age is the
// caller's to judge, see check_release_age). Without one, callers treat any failure as "version
// unknown".
Result<ServerVersion> fetch_version(HttpClient& client, const Settings& settings,
                                    const std::atomic<bool>* cancel = nullptr, std::string* failure_kind = nullptr);

// With a signed release: the manifest bytes fetched must be the ones it names ("The server's list
// of files is not the one its release was signed with: …"). Without one there is nothing to hold
// them to (names_other_manifest is the unsigned rule).
Result<void> check_signed_manifest(const ServerVersion& version, const ResourceBytes& manifest);

// Whether the version file names a manifest digest or size that `manifest` does not have (hex
// compared without regard to case). A file that names neither names no other manifest.
bool names_other_manifest(const ServerVersion& version, const ResourceBytes& manifest);

// Whether `after` is another release than `before`: its label, its manifest or its sequence.
bool version_moved(const ServerVersion& before, const ServerVersion& after);

// The manifest, as the checks read it: paths, hashes and sizes only ("Invalid listfile: " … on a
// bad plain text). With `bytes`, the digest and size of the body as it arrived.
Result<CompactManifest> fetch_compact_manifest(HttpClient& client, const Settings& settings,
                                               ResourceBytes* bytes = nullptr, std::string* failure_kind = nullptr);

// A signed release vouches for each file only through its SHA-256, so its manifest must name a
// well-formed one (64 hex digits) for every entry ("The server's list of files names no SHA-256
// for PATH: a signed release must name one for every file"). Read before paths are rewritten.
Result<void> check_every_sha256(const CompactManifest& manifest);

// A manifest and the signed release that vouches for it (none without a release key).
struct VerifiedManifest {
  CompactManifest manifest;
  std::optional<SignedRelease> release;
};

// The manifest for a caller that holds no check's record of it (a download of entries no check
// listed). Without a release key: fetch_compact_manifest. With one: the version file first, which
// must verify, be current at `now` and be no older than `highest_seen` (check_release_age), then
// the manifest, which must be the bytes it names and name every entry's SHA-256; when it is not,
// the version file is asked for once more, as the checks do, in case a publish came between the
// two requests (and the manifest too when the new version file names yet another). The error texts are those of the checks, and so are the kinds named in
// `failure_kind`.
Result<VerifiedManifest> fetch_verified_manifest(HttpClient& client, const Settings& settings,
                                                 std::chrono::system_clock::time_point now,
                                                 std::optional<std::uint64_t> highest_seen,
                                                 std::string* failure_kind = nullptr);

// The news; an empty list for every failure but an unbuildable client. With a release key in the
// settings, news without a valid signature of it is such a failure: a host that forges news
// shows none.
Result<std::vector<Article>> fetch_articles(const Settings& settings, const Env& env);

}  // namespace tavrin
