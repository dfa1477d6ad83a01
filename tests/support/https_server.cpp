#include "support/https_server.hpp"

#include <httplib.h>

#include <fstream>
#include <iterator>

#include "support/test_app.hpp"

namespace tavrin::test {
namespace fs = std::filesystem;

// Certificate and key come from `pki`, or from pki_dir() when it is empty.
HttpsServer::HttpsServer(fs::path root, int port, fs::path pki) : root_(std::move(root)) {
  if (pki.empty()) pki = pki_dir();
  const auto cert = (pki / "server.pem").string();
  const auto key = (pki / "server.key").string();
  server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  // Requests are served by a pool of 8 threads; each stalled, silent or sleeping handler holds one
  // of them while it waits.
  server_->new_task_queue = [] { return new httplib::ThreadPool(8); };
  // A high keep-alive count lets one client connection carry many requests.
  server_->set_keep_alive_max_count(100000);
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  // Port 0 binds any free port; an explicit port that cannot be bound becomes -1, and either
  // failure throws.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  // The constructor waits until the server is running, so a test can send requests right after
  // constructing it.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::stop() {
  // Setting stopping_ first makes looping handlers and providers return, so server_->stop() and
  // the join can finish; a second call, as from the destructor after an explicit stop, finds the
  // thread already joined.
  stopping_->store(true);
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsServer::origin() const { return "https://localhost:" + std::to_string(port_); }

void HttpsServer::set_root(fs::path root) {
  std::lock_guard lock(mutex_);
  root_ = std::move(root);
}

void HttpsServer::on(const std::string& path, Handler h) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(h);
}

void HttpsServer::clear(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Both the behaviour and the remembered content go, so the path falls back to the folder;
  // entries in seen_ stay.
  handlers_.erase(path);
  contents_.erase(path);
}

void HttpsServer::remember(const std::string& path, const std::string& content) {
  std::lock_guard lock(mutex_);
  contents_[path] = content;
}

std::optional<std::string> HttpsServer::content_of(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = contents_.find(path);
  if (it == contents_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpsServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Matches req.path exactly, as logged by handle().
  return static_cast<std::size_t>(std::count(requests_.begin(), requests_.end(), path));
}

// Logging and handler lookup happen under the lock, but the handler is copied and called after the
// lock is released, so a slow handler does not block other requests or setters.
void HttpsServer::handle(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  fs::path root;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(req.path);
    if (auto it = handlers_.find(req.path); it != handlers_.end()) handler = it->second;
    root = root_;
  }
  if (handler) {
    // A behaviour answers as it was told, whatever range was asked for (answers() does ranges
    // itself); only the folder's files are served in parts, by the library.
    const_cast<httplib::Request&>(req).ranges.clear();
    return handler(req, res);
  }
  // The folder: the decoded path under the root, never above it.
  const fs::path rel = fs::path(req.path).relative_path().lexically_normal();
  if (root.empty() || rel.empty() || *rel.begin() == "..") {
    res.status = 404;
    return;
  }
  std::ifstream in(root / rel, std::ios::binary);
  // A missing file or a directory gives 404; a file is read whole, and any range is applied by the
  // library.
  if (!in || fs::is_directory(root / rel)) {
    res.status = 404;
    return;
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  res.set_content(std::move(content), "application/octet-stream");
}

void HttpsServer::status(const std::string& path, int code, std::string body) {
  on(path, [code, body](const httplib::Request&, httplib::Response& res) {
    res.status = code;
    res.set_content(body, "text/plain");
  });
}

void HttpsServer::redirect(const std::string& path, const std::string& location, int code) {
  on(path, [code, location](const httplib::Request&, httplib::Response& res) {
    res.status = code;
    res.set_header("Location", location);
  });
}

void HttpsServer::body(const std::string& path, std::string content) {
  remember(path, content);
  on(path, [content](const httplib::Request&, httplib::Response& res) {
    res.set_content(content, "application/octet-stream");
  });
}

void HttpsServer::bodies(const std::string& path, std::vector<std::string> contents) {
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  on(path, [contents = std::move(contents), next](const httplib::Request&, httplib::Response& res) {
    // The counter is shared by all requests: with three bodies, the fourth and later requests get
    // contents[2].
    const std::size_t i = std::min(next->fetch_add(1), contents.size() - 1);
    res.set_content(contents[i], "application/octet-stream");
  });
}

void HttpsServer::chunked(const std::string& path, std::string content) {
  remember(path, content);
  on(path, [content](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [content](size_t, httplib::DataSink& sink) {
                                       // The whole content goes out in one write followed by
                                       // done(), with chunked encoding instead of a
                                       // Content-Length.
                                       sink.write(content.data(), content.size());
                                       sink.done();
                                       return true;
                                     });
  });
}

void HttpsServer::trickle(const std::string& path, std::string content, std::size_t chunk,
                          std::chrono::milliseconds every) {
  remember(path, content);
  auto stopping = stopping_;
  on(path, [content, chunk, every, stopping](const httplib::Request&, httplib::Response& res) {
    // The provider is called again with a growing offset: each call sleeps `every`, then writes up
    // to `chunk` bytes, so 10 bytes with chunk 4 arrive as 4, 4 and 2; returning false once
    // stopping aborts the response.
    res.set_content_provider(content.size(), "application/octet-stream",
                             [content, chunk, every, stopping](size_t offset, size_t, httplib::DataSink& sink) {
                               if (stopping->load()) return false;
                               std::this_thread::sleep_for(every);
                               const size_t n = std::min(chunk, content.size() - offset);
                               return sink.write(content.data() + offset, n);
                             });
  });
}

void HttpsServer::cut(const std::string& path, std::string content, std::size_t sent) {
  remember(path, content);
  on(path, [content, sent](const httplib::Request&, httplib::Response& res) {
    // Content-Length announces the full size, but the first call writes `sent` bytes and the next
    // sees offset >= sent and returns false: for 100 bytes with sent 40, the client is promised
    // 100 and gets 40.
    res.set_content_provider(content.size(), "application/octet-stream",
                             [content, sent](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= sent) return false;  // drops the connection
                               return sink.write(content.data() + offset, sent - offset);
                             });
  });
}

void HttpsServer::stall(const std::string& path, std::string content, std::size_t sent) {
  remember(path, content);
  auto stopping = stopping_;
  on(path, [content, sent, stopping](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(content.size(), "application/octet-stream",
                             [content, sent, stopping](size_t offset, size_t, httplib::DataSink& sink) {
                               // After `sent` bytes, the provider polls every 20 ms and keeps the
                               // connection open until stop().
                               if (offset < sent) return sink.write(content.data() + offset, sent - offset);
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               return !stopping->load();
                             });
  });
}

void HttpsServer::silent(const std::string& path) {
  auto stopping = stopping_;
  on(path, [stopping](const httplib::Request&, httplib::Response& res) {
    while (!stopping->load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    res.status = 503;
  });
}

void HttpsServer::generated(const std::string& path, std::size_t size, bool announce_length) {
  auto stopping = stopping_;
  on(path, [size, announce_length, stopping](const httplib::Request&, httplib::Response& res) {
    auto provide = [size, stopping](size_t offset, httplib::DataSink& sink) {
      // One static 64 KiB block is shared by every call; no body is stored, so there is nothing to
      // remember() for content_of().
      static const std::string block(64 * 1024, 'x');
      if (stopping->load()) return false;
      if (offset >= size) {
        sink.done();
        return true;
      }
      return sink.write(block.data(), std::min(block.size(), size - offset));
    };
    if (announce_length) {
      res.set_content_provider(size, "application/octet-stream",
                               [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    } else {
      // A chunked provider gets no offset, so `sent` tracks it: for size 100000 the calls see 0
      // and write 65536, then 65536 and write 34464, then 100000 and finish.
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider("application/octet-stream", [provide, sent, size](size_t, httplib::DataSink& sink) {
        const std::size_t before = *sent;
        *sent = std::min(size, before + 64 * 1024);
        return provide(before, sink);
      });
    }
  });
}

namespace {

// "bytes=N-" as the launcher asks; anything else is no range.
std::optional<std::size_t> range_start(const std::string& header) {
  // Only the open-ended form is accepted: "bytes=1024-" gives 1024, while "bytes=0-99", "bytes=-5"
  // and "bytes=a-" give none. substr takes what lies between "bytes=" and the final "-".
  if (!header.starts_with("bytes=") || !header.ends_with("-")) return std::nullopt;
  const std::string digits = header.substr(6, header.size() - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(digits));
}

}  // namespace

void HttpsServer::answers(const std::string& path, std::vector<Answer> answers) {
  // content_of() then reports the last answer's content, the one that repeats.
  remember(path, answers.back().content);
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  on(path, [this, path, answers = std::move(answers), next](const httplib::Request& req, httplib::Response& res) {
    const Answer& a = answers[std::min(next->fetch_add(1), answers.size() - 1)];
    // This handler does ranges itself; the library would apply them a second time.
    const_cast<httplib::Request&>(req).ranges.clear();
    // Range and If-Range are logged as received (empty when absent); sent is filled in once the
    // body is known, and note() appends the entry under mutex_.
    Seen seen{req.get_header_value("Range"), req.get_header_value("If-Range"), 0};
    const auto note = [this, &path, &seen] {
      std::lock_guard lock(mutex_);
      seen_[path].push_back(seen);
    };
    // A non-200 answer has no body and is logged with sent 0.
    if (a.status != 200) {
      res.status = a.status;
      if (!a.retry_after.empty()) res.set_header("Retry-After", a.retry_after);
      note();
      return;
    }
    std::size_t from = 0;
    const auto start = range_start(seen.range);
    // A range is honoured only when ranges is on, the header parses, If-Range is absent, blind is
    // set or If-Range equals the etag, and the start lies inside the content; for 1000 bytes and
    // "bytes=400-" that gives 206 with "bytes 400-999/1000" and a 600-byte body, otherwise 200
    // with the whole file.
    const bool same = seen.if_range.empty() || a.blind || seen.if_range == a.etag;
    if (a.ranges && start && same && *start < a.content.size()) {
      from = *start;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(a.content.size() - 1) +
                                          "/" + std::to_string(a.content.size()));
    }
    if (!a.etag.empty()) res.set_header("ETag", a.etag);
    const std::string body = a.content.substr(from);
    // cut_after counts bytes of this response's body, not of the file: with the 206 above and
    // cut_after 100, 100 bytes are sent.
    const std::size_t send = std::min(body.size(), a.cut_after.value_or(body.size()));
    seen.sent = send;
    note();
    auto stopping = stopping_;
    // Content-Length is always the full body size; after `send` bytes the provider either drops
    // the connection or, with stall, polls until stop().
    res.set_content_provider(body.size(), "application/octet-stream",
                             [body, send, stall = a.stall, stopping](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < send) return sink.write(body.data() + offset, send - offset);
                               if (!stall) return false;  // drops the connection
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               return !stopping->load();
                             });
  });
}

std::vector<HttpsServer::Seen> HttpsServer::seen(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = seen_.find(path);
  // Returns a copy, empty for a path never requested.
  return it == seen_.end() ? std::vector<Seen>{} : it->second;
}

void HttpsServer::limited(const std::string& path, std::string content, std::size_t places, std::string retry_after,
                          std::chrono::milliseconds per_request) {
  remember(path, content);
  auto busy = std::make_shared<std::atomic<std::size_t>>(0);
  on(path, [this, path, content, places, retry_after, per_request, busy](const httplib::Request& req,
                                                                          httplib::Response& res) {
    const_cast<httplib::Request&>(req).ranges.clear();
    Seen seen{req.get_header_value("Range"), req.get_header_value("If-Range"), 0};
    // busy counts requests in progress, and fetch_add returns the count before this one: with
    // places 2, a third concurrent request sees 2, undoes its increment and gets 503.
    if (busy->fetch_add(1) >= places) {
      busy->fetch_sub(1);
      res.status = 503;
      res.set_header("Retry-After", retry_after);
    } else {
      // Holds its place while the answer is made, as a host busy sending would.
      std::this_thread::sleep_for(per_request);
      // The place is given back before the response body is written, which happens after the
      // handler returns.
      busy->fetch_sub(1);
      res.set_content(content, "application/octet-stream");
      seen.sent = content.size();
    }
    // Both branches are logged; a 503 is recorded with sent 0.
    std::lock_guard lock(mutex_);
    seen_[path].push_back(seen);
  });
}

PlainHttpServer::PlainHttpServer(std::string body) : server_(std::make_unique<httplib::Server>()) {
  // Every GET is counted and answered with `body`, without TLS.
  server_->Get(".*", [this, body](const httplib::Request&, httplib::Response& res) {
    ++requests_;
    res.set_content(body, "application/octet-stream");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("plain test server could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PlainHttpServer::~PlainHttpServer() {
  // No handler here blocks, so stopping needs no flag before the join.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tavrin::test
