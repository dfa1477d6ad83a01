// tavrin-launcher: the launcher's window. Start-up order: the dispatcher (which owns the
// download cancel flag and the command table), the application context built on its own
// thread, then the GTK shell until the window closes. Command-line arguments are ignored
// (a WebDriver-enabled test build is started with --automation, which changes nothing here).
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "gui/embedded.hpp"
#include "registry.hpp"
#include "shell/app_context.hpp"
#include "shell/gtk/shell.hpp"
#include "common/launcher_dir.hpp"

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

struct ContextJob {
  std::vector<std::string> commands;
  std::optional<Result<AppContext>> result;
};

void* build_context(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  try {
    job.result = build_app_context(embedded::page(), embedded::icons(), std::move(job.commands));
  } catch (const std::exception& e) {
    job.result = fail(e.what());
  }
  return nullptr;
}

// The context is assembled on a thread with a generous, fixed stack so that its size does not
// depend on the main thread's limit.
Result<AppContext> build_context_on_own_thread(std::vector<std::string> commands) {
  ContextJob job{std::move(commands), std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0 ||
      pthread_create(&thread, &attr, build_context, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) return fail("the context thread ended without a result");
  return std::move(*job.result);
}

int run() {
  GuiApp app;
  std::vector<CommandSpec> table = launcher_commands();
  std::vector<std::string> names;
  for (const auto& spec : table) names.push_back(spec.name);
  Dispatcher dispatcher(app, std::move(table));

  auto context = build_context_on_own_thread(std::move(names));
  if (!context) {
    std::fprintf(stderr, "failed to create the generated context: %s\n", context.error().c_str());
    std::fflush(stderr);
    _exit(101);
  }
  auto ran = gtk::run(*context, dispatcher);
  if (!ran) {
    std::fprintf(stderr, "error while running the launcher: %s\n", ran.error().c_str());
    std::fflush(stderr);
    _exit(101);
  }
  // The window is gone: whatever command is still running ends with the process, without
  // waiting for the pool.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace
}  // namespace tavrin

int main() { return tavrin::run(); }
