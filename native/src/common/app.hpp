// The seam between command bodies and whatever hosts them (the window, the headless driver,
// tests): build-time settings, the launcher directory and event emission.
// Implementations must allow every member to be called from any thread at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavrin {

struct Settings {
  std::string host;     // DNS name of the server: URL authority and realm address
  int port = 443;       // HTTPS port; left out of URLs when 443
  std::string key;      // 32-byte container key; never printed
  std::string ca_file;  // CA bundle used instead of the system store; empty = system default
  // A release build's CA bundle (PEM), compiled in: it replaces both ca_file and the system
  // store, and moves with the executable to the players' machines. Empty: none compiled in.
  std::string_view ca_pem = {};
  // The operator's release public key as the 130 hex digits of release.pub (the uncompressed
  // P-256 point). Set: only releases signed with it are accepted. Empty: no signature is asked
  // for and none is checked.
  std::string release_key = {};
  // This launcher's own version (LAUNCHER_VERSION at build time), shown to players and operators.
  std::string_view version = {};

  // "https://host[:port]"
  std::string origin() const {
    return "https://" + host + (port == 443 ? std::string() : ":" + std::to_string(port));
  }
  // The downloads base: origin + "/downloads" (no trailing slash).
  std::string downloads_base() const { return origin() + "/downloads"; }
};

// The settings compiled into the running executable (generated per executable).
const Settings& build_settings();

class App {
 public:
  virtual ~App() = default;
  virtual const Settings& settings() const = 0;
  // The launcher directory, resolved anew on each call; the error text is the command's.
  virtual Result<std::filesystem::path> launcher_dir() const = 0;
  // Sends an event to every listener. Failures are the host's business and never reported.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace tavrin
