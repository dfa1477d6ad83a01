// tavrin-launcher: the launcher's window. Start-up order: the dispatcher (which owns the
// command table and the launcher folder's state), the application context built on its own
// thread, then the GTK shell until the window closes. `--version` prints who the launcher is and
// exits; other arguments are ignored (a WebDriver-enabled test build is started with
// --automation, which changes nothing here).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "common/app.hpp"
#include "common/launcher_dir.hpp"
#include "dispatch/dispatcher.hpp"
#include "gui/embedded.hpp"
#include "platform/platform.hpp"
#include "resources/fingerprint.hpp"
#include "shell/app_context.hpp"
#include "shell/gtk/shell.hpp"

namespace tavrin {
namespace {

class GuiApp final : public App {
 public:
  const Settings& settings() const override { return build_settings(); }
  Result<std::filesystem::path> launcher_dir() const override {
    return resolve_launcher_dir(gtk::resource_dir);
  }
  void emit(std::string_view event, std::string payload_json) override {
    gtk::emit(event, std::move(payload_json));
  }
};

// The context is assembled on a thread with a generous, fixed stack so that its size does not
// depend on the main thread's limit.
Result<AppContext> build_context_on_own_thread() {
  std::optional<Result<AppContext>> result;
  const bool ran = platform::run_with_stack(8u << 20, [&result] {
    try {
      result = build_app_context(embedded::page(), embedded::icons());
    } catch (const std::exception& e) {
      result = fail(e.what());
    }
  });
  if (!ran) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  if (!result) return fail("the context thread ended without a result");
  return std::move(*result);
}

int run() {
  GuiApp app;
  Dispatcher dispatcher(app);

  auto context = build_context_on_own_thread();
  if (!context) {
    std::fprintf(stderr, "failed to create the generated context: %s\n", context.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  auto ran = gtk::run(*context, dispatcher);
  if (!ran) {
    std::fprintf(stderr, "error while running the launcher: %s\n", ran.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  // The window is gone: whatever command is still running ends with the process, without
  // waiting for the pool.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::fputs(tavrin::about_text("tavrin-launcher", tavrin::build_settings()).c_str(), stdout);
      return 0;
    }
  }
  return tavrin::run();
}
