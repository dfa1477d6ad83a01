// The operator's signature on what the server publishes: the release key's text form, the exact
// texts that are signed (a version file's release fields, the news) and their checks. With a
// release key compiled into the launcher, the web host no longer decides what a player installs:
// only a version file signed with the key's private half passes, and it names the digest of the
// one manifest that may go with it, whose entries name each file's SHA-256.
//
// The publisher signs these texts (tools/publish); the checks and the news verify them. Pure
// code over the platform's ECDSA P-256; any thread. docs/release-signing.md describes the formats.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/records.hpp"

namespace tavrin {

// What a release.pub holds: this prefix, then the uncompressed point as 130 hex digits.
inline constexpr std::string_view kReleaseKeyPrefix = "tavrin-release-key ecdsa-p256-sha256 ";

// The text of a release.pub for the raw public key (65 bytes), ending in a line feed.
std::string release_public_key_text(std::string_view point);
// The raw public key of a release.pub's text (white space around it ignored), or why it is none.
Result<std::string> read_release_public_key(std::string_view text);

// What a verified version file says beyond its label and manifest.
struct SignedRelease {
  std::uint64_t sequence = 0;
  std::uint64_t expires = 0;  // seconds since 1970-01-01 00:00 UTC
  // The base URLs of the release's copies of downloads/, in the signed order, without a trailing
  // "/": a game file is at mirror + "/" + source + "/" + path. Only https:// ones are kept.
  std::vector<std::string> mirrors;
};

// The text a version file's signature covers: every release field, each value's length in front
// of it, so that no two version files share one. Fails naming the first signed field missing.
Result<std::string> release_signing_text(const VersionFile& file);
// The text a news file's signature covers: every field of every article, in order.
std::string news_signing_text(const std::vector<Article>& articles);

inline constexpr std::string_view kUnsignedReleaseText =
    "The server's release is not signed: this launcher accepts only releases signed with its release key";
inline constexpr std::string_view kWrongSignatureText =
    "The server's release is not signed with this launcher's release key";

// The release of a version file, when `key_hex` (Settings::release_key) signed it; else the
// text that refuses it: unsigned (no signature, or a signed field missing), or wrongly signed.
Result<SignedRelease> verify_release(const VersionFile& file, std::string_view key_hex);
// Whether the news carries a signature of `key_hex` over exactly these articles.
bool news_signed_by(const ArticlesFile& file, std::string_view key_hex);

// Refuses a release that is expired at `now` ("The server's release expired on 2026-12-14 10:00
// UTC: the launcher cannot confirm it is current") or older than the highest sequence this
// launcher folder has accepted before. An equal sequence is the same release again. With
// `failure_kind`, a refusal names its kind there (failure::kExpiredRelease or kOlderRelease).
Result<void> check_release_age(const SignedRelease& release, std::chrono::system_clock::time_point now,
                               std::optional<std::uint64_t> highest_seen, std::string* failure_kind = nullptr);

// "2026-12-14 10:00 UTC" for seconds since 1970 UTC.
std::string utc_minute_text(std::uint64_t seconds);

}  // namespace tavrin
