/*
 * Fetches the server's encrypted resources and ties the manifest to a signed release.
 * fetch_encrypted_resource downloads one resource, sorts failures into failure kinds, hashes the
 * ciphertext and decrypts it with the settings key; when decryption fails,
 * explain_sealed_with_other_key makes a second request for the key the server names, to say why.
 * fetch_verified_manifest chains these steps: version file, age check, manifest, then checks that
 * the manifest's digest and size match the signed release and that every entry names a SHA-256. It
 * refetches at most once when the manifest changes between requests. fetch_articles builds its own
 * client and returns an empty list on any failure after the client is created.
 */
#include "resources/server.hpp"

#include <algorithm>

#include "base/failure_kind.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"
#include "resources/container.hpp"
#include "resources/fingerprint.hpp"

namespace tavrin {

Result<std::string> fetch_encrypted_resource(HttpClient& client, const Settings& settings,
                                             const EncryptedResource& resource, ResourceBytes* bytes,
                                             const std::atomic<bool>* cancel, std::string* failure_kind) {
  // Empty words are ignored, so a failure with no specific kind leaves whatever the caller's
  // string already held.
  const auto kind = [failure_kind](std::string_view word) {
    if (failure_kind && !word.empty()) *failure_kind = word;
  };
  auto response = client.get(settings.origin() + std::string(resource.path), resource.max_body, cancel);
  using Stage = StreamOutcome::Stage;
  // Cancellation is checked first, so a cancelled request is never reported as a server that did
  // not answer.
  if (response.outcome.stage == Stage::Cancelled) return fail(std::string(resource.send_text) + "cancelled");
  if (response.outcome.stage == Stage::NoHead) {
    // Only transient failures are marked kNoAnswer; a refused certificate or a redirect to http
    // gets text but no kind.
    if (response.outcome.transient) kind(failure::kNoAnswer);
    return fail(std::string(resource.send_text) + response.outcome.error);
  }
  // Status is judged before the body stage, because get stops a non-2xx transfer without reading
  // its body. For example, 429 and 503 give kBusy, 504 and 408 give kServerError, and 404 gives
  // only the text.
  if (const long status = response.head.status; !is_success(status)) {
    if (status == 503 || status == 429) kind(failure::kBusy);
    else if (status >= 500 || status == 408) kind(failure::kServerError);
    return fail(std::string(resource.status_text) + status_text(status));
  }
  // With a 2xx head, any stage other than Done means the body failed or went over max_body.
  if (response.outcome.stage != Stage::Done) {
    if (response.outcome.transient) kind(failure::kNoAnswer);
    return fail(std::string(resource.body_text) + response.outcome.error);
  }
  // Hashed as it will be decrypted, in place: the ciphertext is what the publisher hashed.
  if (bytes) *bytes = {platform::sha256_hex(response.body), response.body.size()};
  auto plain = decrypt_resource_in_place(std::move(response.body), settings.key);
  if (!plain) return explain_sealed_with_other_key(client, settings, resource, plain.error(), cancel, failure_kind);
  return plain;
}

Result<std::string> explain_sealed_with_other_key(HttpClient& client, const Settings& settings,
                                                  const EncryptedResource& resource, std::string_view decrypt_error,
                                                  const std::atomic<bool>* cancel, std::string* failure_kind) {
  const auto kind = [failure_kind](std::string_view word) {
    if (failure_kind) *failure_kind = word;
  };
  const std::string ours = resource_key_fingerprint(settings.key);
  // The site names its key beside the sealed files; an older site names none.
  const std::string_view path = resource.path;
  // Keeps the path up to and including its last '/': "a/b.bin" gives "a/". With no '/', npos + 1
  // wraps to 0 and the folder is empty.
  const std::string folder(path.substr(0, path.rfind('/') + 1));
  // Capped at 4096 bytes. Any failure of this request leaves theirs empty, which is treated as the
  // server naming no key.
  auto named = client.get(settings.origin() + folder + std::string(kFingerprintsFileName), 4096, cancel);
  std::string theirs;
  if (named.outcome.stage == StreamOutcome::Stage::Done && is_success(named.head.status))
    theirs = resource_fingerprint_in(named.body);
  if (theirs.empty()) {
    // A whole body that does not decrypt was most likely sealed with another key.
    kind(failure::kForeignKey);
    return fail("The server's files do not open with this launcher's key (fingerprint " + ours +
                "), and the server names no key: " + std::string(decrypt_error));
  }
  // Same key on both sides and still no decryption: the file itself is corrupt, not sealed for
  // another launcher.
  if (theirs == ours) {
    kind(failure::kDamagedFile);
    return fail(std::string(resource.body_text) + "it is damaged: it does not open with the key the server names (" +
                ours + "): " + std::string(decrypt_error));
  }
  kind(failure::kForeignKey);
  return fail("The server's files are sealed with another key than this launcher's (fingerprint " + ours +
              "; the server's key: " + display_text(theirs) + ")");
}

Result<ServerVersion> fetch_version(HttpClient& client, const Settings& settings, const std::atomic<bool>* cancel,
                                    std::string* failure_kind) {
  auto plain = fetch_encrypted_resource(client, settings, kVersionResource, nullptr, cancel, failure_kind);
  if (!plain) return fail(plain.error());
  auto file = records::read_resource<VersionFile>(*plain);
  if (!file) return fail(std::string(kVersionResource.parse_text) + file.error());
  std::optional<SignedRelease> release;
  // Without a configured release key, no signature is required and release stays nullopt.
  if (!settings.release_key.empty()) {
    auto verified = verify_release(*file, settings.release_key);
    if (!verified) return fail(verified.error());
    release = std::move(*verified);
  }
  // The label is trimmed; a missing keepDroppedFiles counts as false.
  return ServerVersion{std::string(trim_unicode(file->version)), std::move(file->manifestSha256), file->manifestSize,
                       std::move(release), file->keepDroppedFiles.value_or(false)};
}

Result<void> check_signed_manifest(const ServerVersion& version, const ResourceBytes& manifest) {
  // Unsigned versions have nothing to bind the manifest to, so they pass.
  if (!version.release) return {};
  // Both are covered by the signature, so a signed release always names them.
  const std::string named = ascii_lower(trim_unicode(version.manifest_sha256.value_or("")));
  const std::uint64_t named_size = version.manifest_size.value_or(0);
  // A manifest whose digest could not be taken never matches, and both digest and size must agree.
  if (manifest.sha256 && *manifest.sha256 == named && manifest.size == named_size) return {};
  return fail("The server's list of files is not the one its release was signed with: its SHA-256 is " +
              manifest.sha256.value_or("unknown") + " (" + std::to_string(manifest.size) +
              " bytes) where the release names " + named + " (" + std::to_string(named_size) + " bytes)");
}

bool names_other_manifest(const ServerVersion& version, const ResourceBytes& manifest) {
  // Fields the version leaves out name nothing, so a version with neither digest nor size never
  // points at another manifest.
  if (version.manifest_size && *version.manifest_size != manifest.size) return true;
  // A digest the launcher could not take matches nothing.
  return version.manifest_sha256 &&
         (!manifest.sha256 || ascii_lower(trim_unicode(*version.manifest_sha256)) != *manifest.sha256);
}

bool version_moved(const ServerVersion& before, const ServerVersion& after) {
  const auto sequence = [](const ServerVersion& v) {
    return v.release ? std::optional<std::uint64_t>(v.release->sequence) : std::nullopt;
  };
  // Digests are compared after trimming and lowercasing, so a change in case or white space alone
  // does not count as a move.
  const auto digest = [](const ServerVersion& v) {
    return v.manifest_sha256 ? std::optional<std::string>(ascii_lower(trim_unicode(*v.manifest_sha256))) : std::nullopt;
  };
  return before.label != after.label || digest(before) != digest(after) || before.manifest_size != after.manifest_size ||
         sequence(before) != sequence(after);
}

Result<CompactManifest> fetch_compact_manifest(HttpClient& client, const Settings& settings, ResourceBytes* bytes,
                                               std::string* failure_kind) {
  // This fetch takes no cancel flag, so only the client's time limits end it.
  auto plain = fetch_encrypted_resource(client, settings, kManifestResource, bytes, nullptr, failure_kind);
  if (!plain) return fail(plain.error());
  auto manifest = read_compact_manifest(*plain);
  if (!manifest) return fail(std::string(kManifestResource.parse_text) + manifest.error());
  return manifest;  // the plain text goes before the checks start
}

Result<void> check_every_sha256(const CompactManifest& manifest) {
  const auto well_formed = [](std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
  };
  // gameFiles are checked before updates, and the first bad entry stops the scan.
  for (const auto* list : {&manifest.gameFiles, &manifest.updates}) {
    for (const auto& e : *list) {
      // A digest must be exactly 64 hex digits after trimming, in either case; 63 digits, or a
      // stray 'g', fails and names that entry's path.
      if (!e.has_sha256 || !well_formed(trim_unicode(manifest.sha256(e))))
        return fail("The server's list of files names no SHA-256 for " + display_text(manifest.path(e)) +
                    ": a signed release must name one for every file");
    }
  }
  return {};
}

Result<VerifiedManifest> fetch_verified_manifest(HttpClient& client, const Settings& settings,
                                                 std::chrono::system_clock::time_point now,
                                                 std::optional<std::uint64_t> highest_seen,
                                                 std::string* failure_kind) {
  if (settings.release_key.empty()) {
    // Without a release key, the manifest is taken as it is and no release is returned.
    auto manifest = fetch_compact_manifest(client, settings, nullptr, failure_kind);
    if (!manifest) return fail(manifest.error());
    return VerifiedManifest{std::move(*manifest), std::nullopt};
  }
  auto version = fetch_version(client, settings, nullptr, failure_kind);
  if (!version) return fail(version.error());
  // version->release is set here, because a non-empty release key made fetch_version verify it.
  // Checking age before downloading the manifest avoids fetching the manifest of a refused
  // release.
  if (auto age = check_release_age(*version->release, now, highest_seen, failure_kind); !age) return fail(age.error());
  ResourceBytes bytes;
  auto manifest = fetch_compact_manifest(client, settings, &bytes, failure_kind);
  if (!manifest) return fail(manifest.error());
  // A mismatch can come from the server publishing between the two requests. The version is
  // refetched once and, only if it moved and still names another manifest, the manifest is
  // refetched once too. There is no loop: a mismatch that remains is refused by
  // check_signed_manifest below.
  if (names_other_manifest(*version, bytes)) {
    auto again = fetch_version(client, settings, nullptr, failure_kind);
    if (!again) return fail(again.error());
    if (version_moved(*version, *again)) {
      // A version that moved is a new release and must pass the age check itself, so a rollback
      // cannot slip in through the retry.
      if (auto age = check_release_age(*again->release, now, highest_seen, failure_kind); !age)
        return fail(age.error());
      version = std::move(again);
      if (names_other_manifest(*version, bytes)) {
        manifest = fetch_compact_manifest(client, settings, &bytes, failure_kind);
        if (!manifest) return fail(manifest.error());
      }
    }
  }
  if (auto bound = check_signed_manifest(*version, bytes); !bound) return fail(bound.error());
  if (auto named = check_every_sha256(*manifest); !named) return fail(named.error());
  return VerifiedManifest{std::move(*manifest), std::move(version->release)};
}

Result<std::vector<Article>> fetch_articles(const Settings& settings, const Env& env) {
  // The client takes its own time limit from env.limits.articles. Only a failure to create the
  // client is an error; every later failure yields an empty list.
  auto client = HttpClient::create(settings, env, env.limits.articles);
  if (!client) return fail(client.error());
  auto response = client->get(settings.origin() + std::string(kArticlesPath), kSmallBodyLimit);
  if (response.outcome.stage != StreamOutcome::Stage::Done || !is_success(response.head.status))
    return std::vector<Article>{};
  auto file = records::read_resource<ArticlesFile>(response.body);
  if (!file) return std::vector<Article>{};
  // With a release key, news that is unsigned or signed over other articles is dropped whole
  // rather than shown in part.
  if (!settings.release_key.empty() && !news_signed_by(*file, settings.release_key)) return std::vector<Article>{};
  return std::move(file->articles);
}

}  // namespace tavrin
