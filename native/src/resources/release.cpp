/*
 * Builds the exact texts that a release key signs and checks signatures and release age against
 * them. Each signing text is a fixed header line followed by key–value lines from add_text and
 * add_number, so the same fields always give the same bytes. verify_release rebuilds the text from
 * the parsed version file, checks the ECDSA P-256 signature with the hex key, and then keeps the
 * https mirrors with their trailing slashes removed. check_release_age runs on a release that has
 * already been verified: it checks expiry first and sequence second, and utc_minute_text formats
 * the expiry for its refusal.
 */
#include "resources/release.hpp"

#include <cstdio>

#include "base/failure_kind.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

namespace tavrin {
namespace {

// One line of a signing text: the key, a space, the value, a line feed. A text value is written
// as its byte length, ":", and its bytes as they are (any byte, a line feed included): the length
// says where it ends, so no value can pass for two or for part of the next line.
void add_text(std::string& out, std::string_view key, std::string_view value) {
  // For example, key "version" with value "1.2" gives "version 3:1.2\n"; a value holding a line
  // feed is still read as one value, because the 3 says where it ends.
  out.append(key).append(" ").append(std::to_string(value.size())).append(":").append(value).append("\n");
}
void add_number(std::string& out, std::string_view key, std::uint64_t value) {
  // Numbers carry no length prefix because their decimal digits can never hold a space or a line
  // feed: manifestSize 4096 gives "manifestSize 4096\n".
  out.append(key).append(" ").append(std::to_string(value)).append("\n");
}

// A key that is not valid hex, or that decodes to any size other than kP256PublicKeySize, gives
// nullopt, so a short or overlong key never reaches the verifier.
std::optional<std::string> decode_key(std::string_view key_hex) {
  auto key = hex_decode(key_hex);
  if (!key || key->size() != platform::kP256PublicKeySize) return std::nullopt;
  return key;
}

// Only the signature is trimmed of white space around it; the key is used as given. A bad key, bad
// signature hex or failed check all give the same false.
bool signature_verifies(std::string_view key_hex, std::string_view message, std::string_view signature_hex) {
  const auto key = decode_key(key_hex);
  const auto signature = hex_decode(trim_unicode(signature_hex));
  return key && signature && platform::ecdsa_p256_verify(*key, message, *signature);
}

bool is_https(std::string_view url) {
  return ascii_lower(url.substr(0, 8)) == "https://" && url.size() > 8;
}

}  // namespace

// The result is read back by read_release_public_key, which trims away the final line feed.
std::string release_public_key_text(std::string_view point) {
  return std::string(kReleaseKeyPrefix) + hex_encode(point) + "\n";
}

// The whole text is trimmed first, so a file that ends in a line feed, or has blank lines around
// the key, is still accepted.
Result<std::string> read_release_public_key(std::string_view text) {
  const std::string_view line = trim_unicode(text);
  if (!line.starts_with(kReleaseKeyPrefix))
    return fail("not a release public key (it begins \"" + std::string(kReleaseKeyPrefix) + "\")");
  const auto key = decode_key(line.substr(kReleaseKeyPrefix.size()));
  // decode_key has already guaranteed the size, so indexing byte 0 is in range; 0x04 is the SEC
  // marker of an uncompressed point.
  if (!key || (*key)[0] != '\x04') return fail("the key is not 130 hex digits of an uncompressed P-256 point");
  return *key;
}

// Required fields are checked in this order, and the first one missing is named. version is always
// written, even when empty, because it is not optional here.
Result<std::string> release_signing_text(const VersionFile& file) {
  const auto missing = [](std::string_view key) { return fail("missing field `" + std::string(key) + "`"); };
  if (!file.manifestSha256) return missing("manifestSha256");
  if (!file.manifestSize) return missing("manifestSize");
  if (!file.sequence) return missing("sequence");
  if (!file.expires) return missing("expires");
  std::string out = "tavrin-release-v1\n";
  add_text(out, "version", file.version);
  add_text(out, "manifestSha256", *file.manifestSha256);
  add_number(out, "manifestSize", *file.manifestSize);
  add_number(out, "sequence", *file.sequence);
  add_number(out, "expires", *file.expires);
  const std::vector<std::string> none;
  // An absent mirror list and an empty one both write "mirrors 0", so the two sign alike.
  const auto& mirrors = file.mirrors ? *file.mirrors : none;
  // The count comes before the entries, so a mirror can neither be dropped from the end nor added
  // without changing the text.
  add_number(out, "mirrors", mirrors.size());
  for (const auto& mirror : mirrors) add_text(out, "mirror", mirror);
  // Signed only when present, so that releases signed before it existed still verify.
  if (file.keepDroppedFiles) add_text(out, "keepDroppedFiles", *file.keepDroppedFiles ? "true" : "false");
  return out;
}

// The count, then five fields per article in a fixed order: reordering, adding or removing an
// article changes the text and breaks the signature.
std::string news_signing_text(const std::vector<Article>& articles) {
  std::string out = "tavrin-news-v1\n";
  add_number(out, "articles", articles.size());
  for (const Article& a : articles) {
    add_text(out, "badge", a.badge);
    add_text(out, "title", a.title);
    add_text(out, "link", a.link);
    add_number(out, "order", a.order);
    add_text(out, "description", a.description);
  }
  return out;
}

Result<SignedRelease> verify_release(const VersionFile& file, std::string_view key_hex) {
  auto text = release_signing_text(file);
  // A missing signature and a missing signed field are both refused with the same unsigned text.
  if (!file.signature || !text) return fail(std::string(kUnsignedReleaseText));
  if (!signature_verifies(key_hex, *text, *file.signature)) return fail(std::string(kWrongSignatureText));
  // Dereferencing sequence and expires is sound here because release_signing_text succeeded only
  // with both present.
  SignedRelease release{*file.sequence, *file.expires, {}};
  if (file.mirrors) {
    for (std::string_view mirror : *file.mirrors) {
      if (!is_https(mirror)) continue;  // the publisher lists none; a launcher never fetches over http
      while (mirror.ends_with('/')) mirror.remove_suffix(1);
      release.mirrors.emplace_back(mirror);
    }
  }
  return release;
}

bool news_signed_by(const ArticlesFile& file, std::string_view key_hex) {
  return file.signature && signature_verifies(key_hex, news_signing_text(file.articles), *file.signature);
}

Result<void> check_release_age(const SignedRelease& release, std::chrono::system_clock::time_point now,
                               std::optional<std::uint64_t> highest_seen, std::string* failure_kind) {
  // failure_kind is optional; when it is null, a refusal carries only its text.
  const auto kind = [failure_kind](std::string_view word) {
    if (failure_kind) *failure_kind = word;
  };
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock before 1970 counts as expired, and expires is the first second that is refused: with
  // expires 1000, a now of 1000 s fails while 999 s passes.
  if (seconds < 0 || static_cast<std::uint64_t>(seconds) >= release.expires) {
    kind(failure::kExpiredRelease);
    return fail("The server's release expired on " + utc_minute_text(release.expires) +
                ": the launcher cannot confirm it is current");
  }
  // Only a strictly lower sequence is refused, so the same release fetched again passes; with no
  // highest_seen, any sequence passes.
  if (highest_seen && release.sequence < *highest_seen) {
    kind(failure::kOlderRelease);
    return fail("The server's release (sequence " + std::to_string(release.sequence) +
                ") is older than one this launcher has already accepted (sequence " +
                std::to_string(*highest_seen) + "): it will not go back to it");
  }
  return {};
}

std::string utc_minute_text(std::uint64_t seconds) {
  // Values above INT64_MAX skip the calendar conversion so the cast to time_t does not wrap; those
  // values and any conversion failure fall back to plain seconds.
  const auto tm = seconds <= static_cast<std::uint64_t>(INT64_MAX)
                      ? platform::utc_calendar(static_cast<std::time_t>(seconds))
                      : std::nullopt;
  if (!tm) return std::to_string(seconds) + " s after 1970-01-01 00:00 UTC";
  char text[48];
  // snprintf cuts its output at the 48-byte buffer rather than writing past it, even for an
  // unusually wide year.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d UTC", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                tm->tm_hour, tm->tm_min);
  return text;
}

}  // namespace tavrin
