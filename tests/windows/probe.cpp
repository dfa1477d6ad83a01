// A stand-in Wow.exe for the Windows tests: a real PE that notes what it was started with, in
// files of its working folder, so that a test can see the launch.
//   wow-started.txt  its standard input (read to the end) and the realm files it finds
//   wow-cwd.txt      its working folder (UTF-8)
// It also prints a line to its standard output and one to its standard error.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string contents(const wchar_t* path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) return "(none)\n";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
  std::string input;
  char buf[256];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) input.append(buf, n);

  std::ofstream out(std::filesystem::path(L"wow-started.txt"), std::ios::binary);
  out << "stdin bytes: " << input.size() << "\n";
  out << "Data/enUS/realmlist.wtf: " << contents(L"Data\\enUS\\realmlist.wtf");
  out << "WTF/Config.wtf: " << contents(L"WTF\\Config.wtf");
  out.close();

  wchar_t cwd[32768];
  const DWORD len = GetCurrentDirectoryW(32768, cwd);
  std::ofstream(std::filesystem::path(L"wow-cwd.txt"), std::ios::binary) << utf8(std::wstring(cwd, len));

  std::fputs("probe: standard output\n", stdout);
  std::fputs("probe: standard error\n", stderr);
  return 0;
}
