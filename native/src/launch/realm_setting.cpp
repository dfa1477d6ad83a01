#include "launch/realm_setting.hpp"

#include <optional>
#include <system_error>
#include <vector>

#include "common/small_file.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

namespace tavrin {
namespace {

// A realm file is a few lines: one this large is not the client's, and is left alone.
constexpr std::size_t kLargestRealmFile = 1024 * 1024;

// Lines end at LF; a CR right before that LF belongs to the ending. Text after the last LF is a
// last line; a final LF makes no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

}  // namespace

std::string realm_line(RealmForm form, std::string_view host) {
  if (form == RealmForm::Configuration) return "SET realmList \"" + std::string(host) + "\"";
  return "set realmlist " + std::string(host);
}

bool is_realm_line(std::string_view line) {
  const std::string lower = ascii_lower(trim_unicode(line));
  constexpr std::string_view kKeyword = "set realmlist";
  return lower.size() > kKeyword.size() + 1 && lower.starts_with(kKeyword) &&
         (lower[kKeyword.size()] == ' ' || lower[kKeyword.size()] == '\t');
}

void write_realm_setting(const std::filesystem::path& file, std::string_view line) {
  if (file.has_parent_path()) (void)platform::create_folders(file.parent_path());

  if (platform::status(file).type == platform::FileType::Missing) {
    (void)write_small_file(file, std::string(line) + "\n");
    return;
  }
  const auto old_text = read_small_file(file, kLargestRealmFile);
  if (!old_text || !is_valid_utf8(*old_text)) return;

  std::string text;
  bool found = false;
  bool first = true;
  for (std::string_view l : split_lines(*old_text)) {
    if (!first) text += '\n';
    first = false;
    if (is_realm_line(l)) {
      text += line;
      found = true;
    } else {
      text += l;
    }
  }
  if (!found) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line;
    text += '\n';
  }
  if (old_text->ends_with('\n') && (text.empty() || text.back() != '\n')) text += '\n';
  (void)write_small_file(file, text);
}

}  // namespace tavrin
