// A word beside a command's error text that says what kind of failure it reports, so that the page
// chooses its plain line and the buttons that can help from a code, never from the wording of a
// cause (libcurl's, the system's, a server's). The text stays the exact account.
//
// The subsystems hand the kind to their command's runner beside their Result; the runner attaches
// it to the error (with_kind), and the window's bridge and the headless driver take it off again
// (split_kind) into the answer's "kind" field. Between the two the text carries it in front, behind
// a separator no error text contains.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::failure {

// No answer: the server went silent, timed out, refused or cut the connection, and the retries ran
// out. Trying again later can help.
inline constexpr std::string_view kNoAnswer = "no-answer";
// The server kept saying it is busy (503, 429) past the run's wait. Later can help.
inline constexpr std::string_view kBusy = "busy";
// Another server error (5xx, 408) past the retries. Later can help.
inline constexpr std::string_view kServerError = "server-error";
// The server sent bytes that are not the file its list names: the same request gets the same bytes.
inline constexpr std::string_view kDamagedFile = "damaged-file";
// A signed release older than one this folder accepted, or past its expiry: the server's to mend.
inline constexpr std::string_view kOlderRelease = "older-release";
inline constexpr std::string_view kExpiredRelease = "expired-release";
// The server's files do not open with this launcher's key: it is built for another server.
inline constexpr std::string_view kForeignKey = "foreign-key";

// `text` carrying `kind`; `text` itself when the kind is empty.
std::string with_kind(std::string_view kind, std::string_view text);

struct Split {
  std::string text;
  std::string kind;  // empty: none was attached
};
// The text without its kind, and the kind.
Split split_kind(std::string_view error);

}  // namespace tavrin::failure
