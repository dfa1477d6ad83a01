// The native half of the bridge between the page and the launcher, without any window toolkit:
// it reads what the page's injected script posts, holds each message to the access rules,
// routes it to the command dispatcher or to the window, and answers with the envelope the
// script turns into a resolved or rejected promise. It also supplies that script and the script
// that delivers an event to the page's listeners.
//
// A window backend (gtk/ today) owns one Bridge, implements Window for the operations only it
// can carry out, and feeds it every message its view receives. Bridge::handle runs on the
// backend's main thread; answers may be delivered from any thread (see Deliver).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "dispatch/dispatcher.hpp"

namespace tavrin::bridge {

// The name of the message channel the script posts to: window.webkit.messageHandlers.<name>.
// Its postMessage must answer with a promise of the reply text.
inline constexpr std::string_view kChannel = "tavrin";

// The end of a window operation: success or the error text the page's promise is rejected with.
// Called exactly once, on the main thread, at once or later.
using Done = std::function<void(Result<void>)>;

// What only the window backend can do. Called by Bridge::handle on the main thread, and only
// for requests the access rules have let through.
class Window {
 public:
  virtual ~Window() = default;

  // One of "center", "show", "minimize", "close", "start_dragging". "minimize" is to answer
  // only once the window is actually iconified (or a short grace period has passed): the page
  // frees PLAY when the call returns. "close" is to answer before the window goes away.
  virtual void window_op(std::string_view op, Done done) = 0;

  // Hands a URL that may leave the launcher (http, https, mailto, tel) to the system's handler.
  virtual Result<void> open_url(const std::string& url) = 0;
};

// Where a message came from, as far as the backend can tell: the channel itself names neither
// frame nor origin. Whether the message came from the top frame's script the bridge tells by
// its secret.
struct Source {
  bool main_window = false;   // it arrived through the main window's view
  std::string_view page_uri;  // the view's URI when it arrived
};

// Receives the one answer to a message: the JSON text {"ok":VALUE} or {"error":"TEXT"},
// always valid UTF-8. Called exactly once per message, from any thread (a background command
// answers from a pool thread): the backend carries the text to its main thread itself.
using Deliver = std::function<void(std::string envelope)>;

class Bridge {
 public:
  // Picks a fresh random secret. `dispatcher` and `window` must outlive the bridge.
  Bridge(Dispatcher& dispatcher, Window& window);

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The secret the injected script sends with every message: 64 hexadecimal digits, only the
  // top frame's copy of the script knows it.
  const std::string& secret() const { return secret_; }

  // The script the backend injects into the top frame before any page script runs, with this
  // bridge's secret and kChannel filled in. It defines window.__TAVRIN__.
  std::string page_script() const;

  // Answers one message the page posted. `text` is std::nullopt when what arrived was not a
  // string. Main thread. Never throws past an allocation failure.
  void handle(std::optional<std::string_view> text, const Source& source, Deliver deliver);

 private:
  Dispatcher& dispatcher_;
  Window& window_;
  std::string secret_;
};

// The script that hands `event` with its payload (JSON text) to the page's listeners through
// window.__TAVRIN__. The backend evaluates it in the main window only while the view shows the
// app's own origin. Any thread.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace tavrin::bridge
