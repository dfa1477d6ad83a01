// Arbitrary argument objects through the dispatcher for every command the page may call whose
// body touches nothing outside memory, and through the argument records of the others.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/app.hpp"
#include "dispatch/dispatcher.hpp"

namespace {

class FuzzApp final : public tavrin::App {
 public:
  const tavrin::Settings& settings() const override { return tavrin::build_settings(); }
  tavrin::Result<std::filesystem::path> launcher_dir() const override { return std::filesystem::path("/nonexistent"); }
  void emit(std::string_view, std::string) override {}
};

template <class A>
void decode(const tavrin::json::Document& doc, const char* command) {
  (void)tavrin::decode<A>(tavrin::Arguments{command, doc, 0}, "args");
}

// The commands that answer at once, touching nothing but memory.
std::vector<tavrin::Command> immediate_commands() {
  std::vector<tavrin::Command> out;
  for (auto& command : tavrin::launcher_commands())
    if (command.runs == tavrin::Runs::Immediately) out.push_back(std::move(command));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzApp app;
  static tavrin::Dispatcher dispatcher(app, immediate_commands());
  const std::string_view args(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"greet", "cancel_download", "get_install_dir"}) {
    int answers = 0;
    dispatcher.call(name, args, [&](tavrin::Result<std::string>) { ++answers; }, tavrin::Caller::Internal);
    if (answers != 1) std::abort();  // immediate commands answer exactly once, inline
  }
  if (auto doc = tavrin::json::parse(args)) {
    decode<tavrin::RepairCheckArgs>(*doc, "repair_check");
    decode<tavrin::DownloadUpdatesArgs>(*doc, "download_updates");
    decode<tavrin::LaunchGameArgs>(*doc, "launch_game");
  }
  return 0;
}
