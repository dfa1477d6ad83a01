/*
 * Checks the compiled-in page and icon tables and, when both pass, copies them into an AppContext
 * whose window description keeps its defaults.
 */
#include "shell/app_context.hpp"

#include <set>

namespace tavrin {
namespace {

Result<void> check_table(std::string_view what, content::Table table) {
  std::set<std::string_view> seen;
  for (const auto& entry : table) {
    if (!entry.path.starts_with('/'))
      return fail(std::string(what) + " entry without a leading \"/\": " + std::string(entry.path));
    // Paths compare exactly, so "/a" and "/A" are distinct; the first problem found is the one
    // reported.
    if (!seen.insert(entry.path).second)
      return fail(std::string(what) + " entry listed twice: " + std::string(entry.path));
  }
  return {};
}

}  // namespace

Result<AppContext> build_app_context(content::Table page, content::Table icons) {
  if (auto ok = check_table("page", page); !ok) return fail(ok.error());
  if (auto ok = check_table("icon", icons); !ok) return fail(ok.error());
  AppContext context;
  context.page = page;
  context.icons = icons;
  return context;
}

}  // namespace tavrin
