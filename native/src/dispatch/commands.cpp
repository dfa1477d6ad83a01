#include "dispatch/commands.hpp"

#include <exception>

#include "base/failure_kind.hpp"
#include "base/text.hpp"
#include "download/download.hpp"
#include "launch/launch_game.hpp"
#include "platform/platform.hpp"
#include "records/json.hpp"
#include "records/records.hpp"
#include "resources/fingerprint.hpp"
#include "resources/server.hpp"
#include "update/update_check.hpp"

namespace tavrin {
namespace {

// The JSON text of a command's success value.
std::string to_json(std::nullptr_t) { return "null"; }
template <class R>
std::string to_json(const R& value) {
  return records::write(value);
}

template <class R>
Result<std::string> answer(const Result<R>& result) {
  if (!result) return fail(result.error());
  return to_json(*result);
}

// The same, with the kind of failure the subsystem named beside its text.
template <class R>
Result<std::string> answer(const Result<R>& result, std::string_view failure_kind) {
  if (!result) return fail(failure::with_kind(failure_kind, result.error()));
  return to_json(*result);
}

// Runs `body`, so that a command answers with a text instead of throwing (an allocation failure
// in a huge manifest, say): the dispatcher's own guard is a last resort, not the contract.
// `what` names the command's work in the text: "<what> failed: <cause>".
template <class Body>
auto guarded(std::string_view what, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(std::string(what) + " failed: " + e.what());
  } catch (...) {
    return fail(std::string(what) + " failed");
  }
}

// Runs `body` with the launcher folder's object, or answers why there is none.
template <class Body>
Result<std::string> in_folder(CommandContext& ctx, Body body) {
  auto folder = ctx.folder();
  if (!folder) return fail(folder.error());
  return body(**folder);
}

Result<std::string> run_greet(CommandContext&, const Arguments& args) {
  auto name = decode<std::string>(args, "name");
  if (!name) return fail(name.error());
  return to_json("Hello, " + *name + ", welcome to Tavrin-WoW!");
}

Result<std::string> run_cancel_download(CommandContext& ctx, const Arguments&) {
  // A folder that cannot be resolved has no run to cancel.
  if (auto folder = ctx.folder()) (*folder)->cancel_flag().store(true, std::memory_order_seq_cst);
  return to_json(nullptr);
}

Result<std::string> run_get_install_dir(CommandContext& ctx, const Arguments&) {
  auto dir = ctx.app.launcher_dir();
  if (!dir) return fail(dir.error());
  const std::string text = platform::path_to_utf8(*dir);
  if (!is_valid_utf8(text)) return fail("Invalid path");
  return to_json(text);
}

// Who this launcher is, for the settings screen and operators: its version and the fingerprints of
// the keys it was built with (never the keys).
Result<std::string> run_get_launcher_info(CommandContext& ctx, const Arguments&) {
  const Settings& s = ctx.app.settings();
  std::string out = "{\"version\":";
  json::append_string(out, s.version);
  out += ",\"resourceKey\":";
  json::append_string(out, resource_key_fingerprint(s.key));
  out += ",\"releaseKey\":";
  if (const std::string release = release_key_fingerprint(s.release_key); release.empty()) out += "null";
  else json::append_string(out, release);
  out += "}";
  return out;
}

Result<std::string> run_fetch_articles(CommandContext& ctx, const Arguments&) {
  return answer(fetch_articles(ctx.app.settings(), ctx.env));
}

Result<std::string> run_check_for_updates(CommandContext& ctx, const Arguments&) {
  return guarded("Update check", [&] {
    return in_folder(ctx, [&](LauncherFolder& folder) {
      std::string kind;
      auto checked = check_for_updates(ctx.app, folder, ctx.env, &kind);
      return answer(checked, kind);
    });
  });
}

Result<std::string> run_repair_check(CommandContext& ctx, const Arguments& args) {
  auto decoded = decode<RepairCheckArgs>(args, "args");
  if (!decoded) return fail(decoded.error());
  return guarded("Repair check", [&] {
    return in_folder(ctx, [&](LauncherFolder& folder) {
      std::string kind;
      auto checked = repair_check(ctx.app, folder, ctx.env, *decoded, &kind);
      return answer(checked, kind);
    });
  });
}

Result<std::string> run_download_updates(CommandContext& ctx, const Arguments& args) {
  auto decoded = decode<DownloadUpdatesArgs>(args, "args");
  if (!decoded) return fail(decoded.error());
  return in_folder(ctx, [&](LauncherFolder& folder) {
    std::string kind;
    auto done = download::download_updates(ctx.app, folder, ctx.env, *decoded, &kind);
    return answer(done, kind);
  });
}

Result<std::string> run_is_game_installed(CommandContext& ctx, const Arguments&) {
  return guarded("Game check", [&] {
    return in_folder(ctx, [](LauncherFolder& folder) -> Result<std::string> { return to_json(is_game_installed(folder)); });
  });
}

Result<std::string> run_launch_game(CommandContext& ctx, const Arguments& args) {
  auto decoded = decode<LaunchGameArgs>(args, "args");
  if (!decoded) return fail(decoded.error());
  return guarded("Game launch", [&] {
    return in_folder(ctx, [&](LauncherFolder& folder) {
      return answer(launch_game(ctx.app.settings(), folder, *decoded, platform::program_search_path()));
    });
  });
}

}  // namespace

Result<std::shared_ptr<LauncherFolder>> CommandContext::folder() const {
  auto dir = app.launcher_dir();
  if (!dir) return fail(dir.error());
  return folders.at(*dir);
}

std::vector<Command> launcher_commands() {
  // Anything that touches the disk or the network runs in the background: a folder on a slow or
  // network disk, or a silent server, must never stall the window.
  return {
      {"greet",             Runs::Immediately,  Page::MayNotCall, run_greet},
      {"cancel_download",   Runs::Immediately,  Page::MayCall,    run_cancel_download},
      {"get_install_dir",   Runs::Immediately,  Page::MayCall,    run_get_install_dir},
      {"get_launcher_info", Runs::Immediately,  Page::MayCall,    run_get_launcher_info},
      {"fetch_articles",    Runs::InBackground, Page::MayCall,    run_fetch_articles},
      {"download_updates",  Runs::InBackground, Page::MayCall,    run_download_updates},
      {"check_for_updates", Runs::InBackground, Page::MayCall,    run_check_for_updates},
      {"repair_check",      Runs::InBackground, Page::MayCall,    run_repair_check},
      {"is_game_installed", Runs::InBackground, Page::MayCall,    run_is_game_installed},
      {"launch_game",       Runs::InBackground, Page::MayCall,    run_launch_game},
  };
}

}  // namespace tavrin
