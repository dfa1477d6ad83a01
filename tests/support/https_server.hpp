// A real HTTPS server on 127.0.0.1 for the tests, with the tests' own CA. It serves a folder,
// and any path can be given a behaviour instead: a status, a redirect, a body without
// Content-Length, a trickled body, a connection cut mid-body. Thread-safe; stops on destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace tavrin {
struct Settings;
}

namespace tavrin::test {

// Paths of the tests' PKI, made at configure time.
std::filesystem::path pki_dir();
std::filesystem::path ca_file();

// Settings that point the launcher at a tests' server on `port`: the tests' key and CA.
Settings settings_for(int port);
// The same with the tests' release key pinned: only releases it signed are accepted.
Settings signed_settings_for(int port);
// The private half of the tests' release key (release.key beside the CA).
std::filesystem::path release_key_file();

class HttpsServer {
 public:
  // port 0 picks a free port. `pki` names a folder holding server.pem and server.key (the tests'
  // own by default).
  explicit HttpsServer(std::filesystem::path root = {}, int port = 0, std::filesystem::path pki = {});
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;

  int port() const { return port_; }
  std::string origin() const;
  void set_root(std::filesystem::path root);

  // Behaviours for one exact path, replacing the folder for it.
  void status(const std::string& path, int code, std::string body = "");
  void redirect(const std::string& path, const std::string& location, int code = 302);
  void body(const std::string& path, std::string content);  // 200 with Content-Length
  // 200 with each request's own body: the first request gets the first, and so on; every
  // request after the last gets the last (a file that changes between two requests).
  void bodies(const std::string& path, std::vector<std::string> contents);
  void chunked(const std::string& path, std::string content);  // no Content-Length
  // Announces `content` fully, then sends `chunk` bytes every `every` (Content-Length set).
  void trickle(const std::string& path, std::string content, std::size_t chunk,
               std::chrono::milliseconds every);
  // Announces `announced` bytes, sends the first `sent` bytes of `content`, then drops the
  // connection.
  void cut(const std::string& path, std::string content, std::size_t sent);
  // Announces `content`, sends its first `sent` bytes, then nothing more until the server stops.
  void stall(const std::string& path, std::string content, std::size_t sent);
  // Takes the request and sends nothing at all (not even a head) until the server stops.
  void silent(const std::string& path);
  // `size` bytes of 'x' made as they are sent (the server holds none of them), with or without
  // a Content-Length.
  void generated(const std::string& path, std::size_t size, bool announce_length);
  // A file as a host with ranges holds it, answering each request with the next Answer (the
  // last one repeats). Every request is noted (its Range and If-Range, and the body bytes sent).
  struct Answer {
    int status = 200;               // anything else is sent as is, with Retry-After when given
    std::string content;            // the file as the host holds it at this request
    std::string etag;               // sent when not empty; an If-Range naming another gives 200
    bool ranges = true;             // false: every request gets the whole file (200)
    bool blind = false;             // ranges served without looking at If-Range
    std::optional<std::size_t> cut_after;  // body bytes sent before the connection drops
    bool stall = false;             // after cut_after bytes, nothing more (the connection stays)
    std::string retry_after;
  };
  struct Seen {
    std::string range;
    std::string if_range;
    std::size_t sent = 0;  // body bytes sent (or meant to be, until a cut)
  };
  void answers(const std::string& path, std::vector<Answer> answers);
  std::vector<Seen> seen(const std::string& path) const;
  // Each request to `path` waits for a free place among `places` before it is answered like
  // answers() with `content` (a host that serves so many at a time); `busy` answers the requests
  // beyond them at once with 503 and Retry-After: `retry_after`.
  void limited(const std::string& path, std::string content, std::size_t places, std::string retry_after,
               std::chrono::milliseconds per_request);
  void clear(const std::string& path);
  // The whole content a behaviour above was given for `path` (what a complete response would
  // carry), or none: a test's manifest can then list what the server holds.
  std::optional<std::string> content_of(const std::string& path) const;

  // Every requested path, in order.
  std::vector<std::string> requests() const;
  std::size_t count(const std::string& path) const;

  void stop();

 private:
  void remember(const std::string& path, const std::string& content);
  std::map<std::string, std::string> contents_;
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  void on(const std::string& path, Handler h);
  void handle(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex mutex_;
  std::filesystem::path root_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> requests_;
  std::map<std::string, std::vector<Seen>> seen_;
};

// A plain-http listener on 127.0.0.1 (a free port): the other end of a redirect that must not be
// followed. Serves `body` for every GET and counts the requests.
class PlainHttpServer {
 public:
  explicit PlainHttpServer(std::string body);
  ~PlainHttpServer();
  PlainHttpServer(const PlainHttpServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::size_t requests() const { return requests_.load(); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<std::size_t> requests_{0};
};

}  // namespace tavrin::test
