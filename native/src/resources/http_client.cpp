#include "resources/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace tavrin {
namespace {

struct Phrase {
  long code;
  const char* text;
};
// Reason phrases registered for HTTP status codes.
constexpr Phrase kPhrases[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
    {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
    {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
    {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"},
};

// A header value that is a whole decimal number and nothing else.
std::optional<std::uint64_t> whole_number(std::string_view value) {
  std::uint64_t out = 0;
  const auto text = trim_unicode(value);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return out;
}

// "bytes 100-199/200" or "bytes 100-199/*"; anything else is no range.
std::optional<ContentRange> content_range(std::string_view value) {
  std::string_view text = trim_unicode(value);
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = whole_number(text.substr(0, dash));
  const auto last = whole_number(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange out{*first, *last, std::nullopt};
  if (text.substr(slash + 1) != "*") {
    out.total = whole_number(text.substr(slash + 1));
    if (!out.total || *out.total <= *last) return std::nullopt;
  }
  return out;
}

// Whether another try may fare better than this one did.
bool is_transient(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:  // also a handshake cut by the line
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string status_text(long code) {
  for (const auto& p : kPhrases)
    if (p.code == code) return std::to_string(code) + " " + p.text;
  return std::to_string(code) + " <unknown status code>";
}

struct HttpClient::Impl {
  CURL* curl = nullptr;
  CURLM* multi = nullptr;  // drives the transfer, so that cancel and silence are seen between polls
  char error[CURL_ERROR_SIZE] = {};
  Clock* clock = nullptr;
  std::chrono::milliseconds silence{};

  // Per-transfer state read by the callbacks.
  ResponseHead head;
  bool final_head = false;
  bool stopped = false;
  const HeadFn* on_head = nullptr;
  const ChunkFn* on_chunk = nullptr;
  Clock::Instant last_byte;  // of the head or the body; reset when a callback returns

  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
    if (curl) curl_easy_cleanup(curl);
  }

  // The value of the latest response's header `name`, when it has one.
  std::optional<std::string_view> header(const char* name) const {
    struct curl_header* h = nullptr;
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value) return std::nullopt;
    return std::string_view(h->value);
  }

  // Sees every line of every response head, those of a redirect chain and interim 1xx heads
  // included; the blank line ends one, and by then libcurl knows its status and headers.
  static std::size_t header_cb(char* data, std::size_t, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->last_byte = self->clock->now();
    const std::string_view line(data, n);
    if (line != "\r\n" && line != "\n") return n;
    long status = 0;
    curl_easy_getinfo(self->curl, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status < 200;
    const bool redirect = status >= 300 && status < 400 && self->header("Location");
    if (interim || redirect) return n;
    self->head = ResponseHead{.status = status, .content_length = std::nullopt};
    if (const auto length = self->header("Content-Length")) self->head.content_length = whole_number(*length);
    if (const auto etag = self->header("ETag"); etag && !etag->empty() && !etag->starts_with("W/"))
      self->head.validator = std::string(*etag);
    else if (const auto modified = self->header("Last-Modified"); modified && !modified->empty())
      self->head.validator = std::string(*modified);
    if (const auto range = self->header("Content-Range")) self->head.range = content_range(*range);
    if (const auto after = self->header("Retry-After")) self->head.retry_after = self->retry_after(*after);
    self->final_head = true;
    if (self->on_head && !(*self->on_head)(self->head)) {
      self->stopped = true;
      return 0;
    }
    return n;
  }

  static std::size_t write_cb(char* data, std::size_t, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->on_chunk && !(*self->on_chunk)(data, n)) {
      self->stopped = true;
      return 0;  // aborts the transfer
    }
    // Measured from the callback's return: time the caller spent (a throttle's sleep) is no
    // silence of the server.
    self->last_byte = self->clock->now();
    return n;
  }

  // Retry-After is seconds or an HTTP date; a date is measured against the calendar.
  std::optional<std::chrono::seconds> retry_after(std::string_view value) const {
    if (const auto seconds = whole_number(value)) return std::chrono::seconds(std::min<std::uint64_t>(*seconds, 86400));
    const std::string text(trim_unicode(value));
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (when < 0) return std::nullopt;
    const auto now = std::chrono::system_clock::to_time_t(clock->calendar());
    return std::chrono::seconds(when > now ? std::min<time_t>(when - now, 86400) : 0);
  }

  // The host (and port, when the URL names one) of the request in hand, redirects followed.
  std::string current_host() const {
    const char* url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return "the server";
    std::string out = "the server";
    if (CURLU* u = curl_url()) {
      char* host = nullptr;
      char* port = nullptr;
      if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
          curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        out = host;
        if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK) out += std::string(":") + port;
      }
      curl_free(host);
      curl_free(port);
      curl_url_cleanup(u);
    }
    return out;
  }
};

std::string no_data_text(std::chrono::milliseconds silence, const std::string& host) {
  const auto ms = silence.count();
  const std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "No data received for " + amount + " from " + host;
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const Settings& settings, const Env& env,
                                      std::optional<std::chrono::milliseconds> limit) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->clock = env.clock;
  impl->silence = env.limits.no_data;
  impl->curl = curl_easy_init();
  impl->multi = curl_multi_init();
  if (!impl->curl || !impl->multi) return fail("Failed to create HTTP client: could not create a transfer handle");
  CURL* c = impl->curl;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, opt, value);
  };
  set(CURLOPT_ERRORBUFFER, impl->error);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, limit ? static_cast<long>(limit->count()) : 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(env.limits.connect.count()));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  // Only TLS protects the bytes the launcher installs and runs: a redirect to http (or ftp,
  // file…) ends the request instead of being followed. Other hosts stay allowed (CDNs).
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_HEADERFUNCTION, &Impl::header_cb);
  set(CURLOPT_HEADERDATA, impl.get());
  set(CURLOPT_WRITEFUNCTION, &Impl::write_cb);
  set(CURLOPT_WRITEDATA, impl.get());
  set(CURLOPT_BUFFERSIZE, 256L * 1024L);
  if (!settings.ca_pem.empty() || !settings.ca_file.empty()) {
    // The build's CA replaces the system's: libcurl would otherwise keep its built-in CA folder
    // (every public root) beside the file. A null path switches that folder off.
    if (!settings.ca_pem.empty()) {
      curl_blob blob{const_cast<char*>(settings.ca_pem.data()), settings.ca_pem.size(), CURL_BLOB_COPY};
      set(CURLOPT_CAINFO_BLOB, &blob);
    } else {
      set(CURLOPT_CAINFO, settings.ca_file.c_str());
    }
    // A TLS back end without a CA folder (Windows' Schannel) has none to switch off.
    if (rc == CURLE_OK && curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr)) != CURLE_NOT_BUILT_IN)
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  // Windows' TLS refuses a certificate whose revocation status it cannot learn, which is every
  // certificate of a private CA without a CRL, and any when the CA's server is unreachable. A
  // certificate listed as revoked is still refused. OpenSSL's back end ignores the option.
  set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (rc != CURLE_OK) return fail(std::string("Failed to create HTTP client: ") + curl_easy_strerror(rc));
  return HttpClient(std::move(impl));
}

StreamOutcome HttpClient::stream(const std::string& url, const HeadFn& on_head,
                                 const ChunkFn& on_chunk, const std::atomic<bool>* cancel, const Resume* resume) {
  Impl& s = *impl_;
  // The range and its condition hold for this request only.
  const std::string range = resume ? std::to_string(resume->from) + "-" : std::string();
  curl_easy_setopt(s.curl, CURLOPT_RANGE, resume ? range.c_str() : nullptr);
  struct curl_slist* headers = nullptr;
  if (resume && !resume->if_range.empty()) {
    headers = curl_slist_append(nullptr, ("If-Range: " + resume->if_range).c_str());
  }
  curl_easy_setopt(s.curl, CURLOPT_HTTPHEADER, headers);
  struct Unset {
    Impl& s;
    curl_slist* headers;
    ~Unset() {
      curl_easy_setopt(s.curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
      curl_slist_free_all(headers);
    }
  } unset{s, headers};
  s.head = ResponseHead{};
  s.final_head = false;
  s.stopped = false;
  s.on_head = &on_head;
  s.on_chunk = &on_chunk;
  s.last_byte = s.clock->now();
  s.error[0] = '\0';
  curl_easy_setopt(s.curl, CURLOPT_URL, url.c_str());

  bool cancelled = false, silent_too_long = false;
  CURLcode rc = CURLE_OK;
  if (const CURLMcode added = curl_multi_add_handle(s.multi, s.curl); added != CURLM_OK) {
    s.on_head = nullptr;
    s.on_chunk = nullptr;
    return {StreamOutcome::Stage::NoHead, curl_multi_strerror(added)};
  }
  for (;;) {
    int running = 0;
    if (const CURLMcode m = curl_multi_perform(s.multi, &running); m != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      std::snprintf(s.error, sizeof s.error, "%s", curl_multi_strerror(m));
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(s.multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == s.curl) rc = msg->data.result;
      break;
    }
    // Tested between polls, so a raised flag or a silent server ends the wait within one poll.
    if (cancel && cancel->load()) {
      cancelled = true;
      break;
    }
    if (s.clock->now() - s.last_byte >= s.silence) {
      silent_too_long = true;
      break;
    }
    curl_multi_poll(s.multi, nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
  }
  curl_multi_remove_handle(s.multi, s.curl);  // ends a transfer that was cut short here
  s.on_head = nullptr;
  s.on_chunk = nullptr;
  if (s.stopped) return {StreamOutcome::Stage::Stopped, {}};
  if (cancelled) return {StreamOutcome::Stage::Cancelled, {}};
  const StreamOutcome::Stage broken = s.final_head ? StreamOutcome::Stage::Body : StreamOutcome::Stage::NoHead;
  if (silent_too_long) return {broken, no_data_text(s.silence, s.current_host()), true};
  if (rc == CURLE_OK && s.final_head) return {StreamOutcome::Stage::Done, {}};
  std::string text = s.error[0] ? s.error : curl_easy_strerror(rc);
  if (rc == CURLE_OK) text = "no response head received";
  // A head that never came although the transfer ended cleanly: the connection closed early.
  return {broken, text, rc == CURLE_OK || is_transient(rc)};
}

std::string body_limit_text(std::size_t max_body) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string size = max_body % kMiB == 0 ? std::to_string(max_body / kMiB) + " MiB"
                                                : std::to_string(max_body) + " bytes";
  return "response body larger than the limit of " + size;
}

HttpClient::Response HttpClient::get(const std::string& url, std::size_t max_body, const std::atomic<bool>* cancel) {
  Response r;
  bool too_large = false;
  // Without an announced length the body is gathered in parts and joined once at the end:
  // growing one buffer by doubling would hold up to three times the limit while it copies.
  constexpr std::size_t kPart = 1024 * 1024;
  std::vector<std::string> parts;
  std::size_t held = 0;
  HeadFn head = [&](const ResponseHead& h) {
    r.head = h;
    if (!is_success(h.status)) return false;
    if (h.content_length && *h.content_length > max_body) {
      too_large = true;
      return false;
    }
    if (h.content_length) r.body.reserve(static_cast<std::size_t>(*h.content_length));
    return true;
  };
  ChunkFn chunk = [&](const char* data, std::size_t n) {
    if (n > max_body - held) {
      too_large = true;
      return false;
    }
    held += n;
    if (parts.empty() && r.body.size() + n <= r.body.capacity()) {
      r.body.append(data, n);
      return true;
    }
    if (parts.empty() || parts.back().size() + n > parts.back().capacity()) {
      parts.emplace_back();
      parts.back().reserve(std::max(n, kPart));
    }
    parts.back().append(data, n);
    return true;
  };
  r.outcome = stream(url, head, chunk, cancel);
  if (too_large) {
    r.body = std::string();
    r.outcome = {StreamOutcome::Stage::Body, body_limit_text(max_body)};
  } else if (!parts.empty()) {
    std::string whole;
    whole.reserve(held);
    whole += r.body;
    std::string().swap(r.body);
    for (auto& part : parts) {
      whole += part;
      std::string().swap(part);
    }
    r.body = std::move(whole);
  }
  return r;
}

}  // namespace tavrin
