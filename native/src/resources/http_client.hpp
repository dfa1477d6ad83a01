// The launcher's HTTP client: one libcurl easy handle per command, with a total time limit per
// request (or none, for game files: a slow line or a speed limit must not make a big file
// impossible), a limit on connecting, a limit on silence (no byte for the Env's no-data limit, as its
// clock measures it, ends a request),
// redirects followed (at most 10) but only ever to https, no compression offered and TLS
// verified against either the system store or, when the build names one, only the build's CA
// file. Owned and used by one command on one thread; a stream can be cancelled from any thread
// through an atomic flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/env.hpp"
#include "base/result.hpp"
#include "common/app.hpp"

namespace tavrin {

// "404 Not Found"; a code without a registered phrase gives "299 <unknown status code>".
std::string status_text(long code);

// "bytes FIRST-LAST/TOTAL" of a 206; TOTAL absent when the host wrote "*".
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  // What identifies this version of the resource for If-Range: a strong ETag, else the
  // Last-Modified date (a weak ETag may not be used for ranges).
  std::optional<std::string> validator;
  std::optional<ContentRange> range;
  // Retry-After, as seconds from now (a date in the past gives 0).
  std::optional<std::chrono::seconds> retry_after;
};

// Asks for the rest of a resource from byte `from` on, and only if it is still the version
// `if_range` names (when given): a host whose file changed answers with all of it (200).
struct Resume {
  std::uint64_t from = 0;
  std::string if_range;
};

// How a streamed request ended.
struct StreamOutcome {
  enum class Stage {
    Done,     // the whole body arrived
    NoHead,   // sending failed or no final response head arrived (redirect loop, time limit…)
    Body,     // the head arrived, then reading the body failed
    Stopped,  // a callback asked to stop
    Cancelled,  // the cancel flag was found raised while the request waited or moved
  };
  Stage stage = Stage::Done;
  std::string error;  // the client's own text, for NoHead and Body
  // For NoHead and Body: the line or the host may do better on another try (a refused or reset
  // connection, a cut, a silence, a time-out); false for what another try cannot change (a
  // certificate refused, a redirect to http, a malformed answer).
  bool transient = false;
};

// How often a transfer in progress looks at its cancel flag and its silence.
inline constexpr std::chrono::milliseconds kPollInterval{100};

// "No data received for 60 s from localhost:8443": what a silent request ends with.
std::string no_data_text(std::chrono::milliseconds silence, const std::string& host);

class HttpClient {
 public:
  // "Failed to create HTTP client: " + cause on failure. `limit`, when given, bounds each whole
  // request; connecting and silence are bounded by `env`'s limits, silence measured by its clock.
  static Result<HttpClient> create(const Settings& settings, const Env& env,
                                   std::optional<std::chrono::milliseconds> limit);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // One GET. `on_head` sees the final response head once (before any body, also for empty
  // bodies); `on_chunk` sees each body chunk as the client delivers it. Returning false from
  // either stops the transfer with Stage::Stopped. `cancel`, when given, is tested every
  // kPollInterval in every phase (connecting, waiting for the head or the next chunk) and ends
  // the transfer with Stage::Cancelled. `resume`, when given, asks for a range (see Resume); the
  // caller judges the answer from the head's status and range.
  using HeadFn = std::function<bool(const ResponseHead&)>;
  using ChunkFn = std::function<bool(const char* data, std::size_t size)>;
  StreamOutcome stream(const std::string& url, const HeadFn& on_head, const ChunkFn& on_chunk,
                       const std::atomic<bool>* cancel = nullptr, const Resume* resume = nullptr);

  // A whole-body GET for small resources. Non-2xx heads stop the transfer without reading the
  // body. A body larger than `max_body` bytes (announced or arriving) ends the transfer as a
  // Stage::Body failure naming the limit, before more than `max_body` bytes are held. `cancel`
  // as for stream().
  struct Response {
    StreamOutcome outcome;
    ResponseHead head;
    std::string body;
  };
  Response get(const std::string& url, std::size_t max_body, const std::atomic<bool>* cancel = nullptr);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

inline bool is_success(long status) { return status >= 200 && status <= 299; }

// "response body larger than the limit of 64 MiB"
std::string body_limit_text(std::size_t max_body);

}  // namespace tavrin
