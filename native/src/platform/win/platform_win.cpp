// The platform seam on Windows: wide-character Win32 calls. UTF-8 text becomes UTF-16 here and
// nowhere else, so the ANSI code page never sees a path. Paths of MAX_PATH characters or more
// get the "\\?\" form, so that a deep game folder does not depend on the system's long-path
// setting.
#include "platform/platform.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

namespace tavrin::platform {
namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The system's text for an error code, without its closing line break.
std::string os_text(DWORD err) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : L"error " + std::to_wstring(err);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return narrow(text);
}

// The form of `path` that the file calls accept at any length.
std::wstring long_form(const wchar_t* path) {
  const std::size_t length = std::wcslen(path);
  if (length < MAX_PATH - 12 || std::wcsncmp(path, L"\\\\?\\", 4) == 0) return std::wstring(path, length);
  // "\\?\" turns off the system's clean-up of the path: it is made full and clean first.
  const DWORD n = ::GetFullPathNameW(path, 0, nullptr, nullptr);
  if (n == 0) return std::wstring(path, length);
  std::wstring full(n, L'\0');
  const DWORD written = ::GetFullPathNameW(path, n, full.data(), nullptr);
  full.resize(written);
  for (auto& c : full)
    if (c == L'/') c = L'\\';
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t to_int(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

FileType type_of_handle(HANDLE h) {
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info{};
      if (::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileType::Directory;
      return FileType::Regular;
    }
    case FILE_TYPE_CHAR: return FileType::Device;
    case FILE_TYPE_PIPE: return FileType::Pipe;
    default: return FileType::Other;
  }
}

}  // namespace

fs::path path_from_utf8(std::string_view text) { return fs::path(widen(text)); }
std::string path_to_utf8(const fs::path& path) { return narrow(path.native()); }
void append_utf8(NativeString& out, std::string_view text) { out += widen(text); }

bool names_are_windows_like() { return true; }

namespace {

// Replaces the 8.3 short names among `segments` (the parts of a path below `dir`) by the long
// names of what they stand for. Only a segment with a "~" can be a short name the system made,
// so a path without one costs no look at the disk. Where the whole path does not exist, the
// longest part of it that does is resolved.
void resolve_short_names(const fs::path& dir, std::vector<std::wstring>& segments) {
  std::size_t end = segments.size();
  for (;;) {
    while (end > 0 && segments[end - 1].find(L'~') == std::wstring::npos) --end;
    if (end == 0) return;
    std::wstring path = dir.native();
    for (std::size_t i = 0; i < end; ++i) path += L'\\' + segments[i];
    const std::wstring asked = long_form(path.c_str());
    const DWORD n = ::GetLongPathNameW(asked.c_str(), nullptr, 0);
    std::wstring found(n, L'\0');
    const DWORD written = n ? ::GetLongPathNameW(asked.c_str(), found.data(), n) : 0;
    if (written == 0 || written >= n) {
      --end;  // not there: try the folders above it
      continue;
    }
    found.resize(written);
    // The answer names as many segments as the question; the last `end` are the ones below dir.
    std::size_t at = found.size();
    for (std::size_t i = end; i-- > 0;) {
      const std::size_t slash = at == 0 ? std::wstring::npos : found.find_last_of(L"\\/", at - 1);
      if (slash == std::wstring::npos) return;
      segments[i] = found.substr(slash + 1, at - slash - 1);
      at = slash;
    }
    return;
  }
}

}  // namespace

std::string path_identity(std::string_view relative, const fs::path& dir) {
  std::vector<std::wstring> segments;
  const std::wstring wide = widen(relative);
  for (std::size_t start = 0;;) {
    const std::size_t end = wide.find_first_of(L"/\\", start);
    std::wstring segment = wide.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    // Windows drops them from the names it is given. Counting a folder's name in too can only
    // make two spellings one key, which costs no more than a conflict in the checks.
    while (!segment.empty() && (segment.back() == L'.' || segment.back() == L' ')) segment.pop_back();
    segments.push_back(std::move(segment));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  if (!dir.empty()) resolve_short_names(dir, segments);
  std::wstring key;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) key += L'/';
    key += segments[i];
  }
  if (key.empty()) return {};
  // The invariant locale's upper-casing: one letter for one letter, no language's own rules.
  const int length = static_cast<int>(key.size());
  std::wstring upper(key.size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.data(), length, upper.data(), length, nullptr,
                      nullptr, 0) == length)
    key = std::move(upper);
  else
    for (auto& c : key)
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return narrow(key);
}

Result<fs::path> current_executable() {
  std::wstring buffer(512, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(os_text(::GetLastError()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // cut short: try a larger buffer
  }
}

FileStatus status(const NativeChar* path) {
  // Opened for no access at all: links are followed, the type comes from the handle, and a file
  // that another process holds without sharing can still be looked at.
  const std::wstring p = long_form(path);
  const HANDLE h = ::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return {};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {FileType::Directory, 0};
    return {FileType::Regular, (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
  }
  FileStatus st{type_of_handle(h), 0};
  LARGE_INTEGER size{};
  if (st.type == FileType::Regular && ::GetFileSizeEx(h, &size)) st.size = static_cast<std::uint64_t>(size.QuadPart);
  ::CloseHandle(h);
  return st;
}

namespace {

// What a handle opened for writing must be: a regular file with one name, not a reparse point (a
// link or a junction opened as itself). A second name could be anywhere on the volume, and
// writing would change the file seen there.
std::optional<OpenFailure> not_own_file(HANDLE h) {
  if (const FileType type = type_of_handle(h); type != FileType::Regular)
    return OpenFailure{"not a regular file", type, false};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return OpenFailure{os_text(::GetLastError()), std::nullopt, false};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return OpenFailure{"a link, not a file", FileType::Other, false};
  if (info.nNumberOfLinks != 1) return OpenFailure{"a file with another name", std::nullopt, false};
  return std::nullopt;
}

// Removes a link (of a file or a folder) or a regular file at `path` so that a file of the
// launcher's own can be made there; a real folder stays, and is what the open reports.
std::optional<OpenFailure> clear_for_create(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;  // gone meanwhile: the create will tell
  const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link)
    return OpenFailure{os_text(ERROR_DIRECTORY), std::nullopt, false};
  // A link to a folder (or a junction) is removed as a folder; the folder it names stays.
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                                : ::DeleteFileW(path.c_str());
  if (!removed && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return OpenFailure{os_text(::GetLastError()), std::nullopt, false};
  return std::nullopt;
}

}  // namespace

std::expected<File, OpenFailure> File::open(const NativeChar* path, OpenMode mode, Sharing) {
  const std::wstring p = long_form(path);
  const DWORD access = mode == OpenMode::Read ? GENERIC_READ : GENERIC_WRITE;
  const DWORD disposition = mode == OpenMode::Read || mode == OpenMode::Append ? OPEN_EXISTING : CREATE_NEW;
  // Others may read and even replace the file meanwhile, as on Linux.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (mode == OpenMode::Read ? FILE_SHARE_WRITE : 0);
  DWORD flags = mode == OpenMode::Read ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_ATTRIBUTE_NORMAL;
  // A file the launcher writes is its own: a reparse point there is opened as itself (and then
  // refused or removed), never followed.
  if (mode != OpenMode::Read) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  for (int round = 0;; ++round) {
    const HANDLE h = ::CreateFileW(p.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = ::GetLastError();
      const bool exists = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
      if (mode == OpenMode::Replace && exists && round < 3) {
        // Whatever is in the way goes (never truncated: its other names keep their bytes), and
        // the create is tried again; something that keeps coming back is refused.
        if (auto blocked = clear_for_create(p)) return std::unexpected(std::move(*blocked));
        continue;
      }
      return std::unexpected(OpenFailure{os_text(err), std::nullopt, exists});
    }
    if (mode == OpenMode::Read) {
      if (const FileType type = type_of_handle(h); type != FileType::Regular) {
        ::CloseHandle(h);
        return std::unexpected(OpenFailure{"not a regular file", type, false});
      }
      return File(to_int(h));
    }
    if (auto wrong = not_own_file(h)) {
      ::CloseHandle(h);
      return std::unexpected(std::move(*wrong));
    }
    if (mode == OpenMode::Append) {
      LARGE_INTEGER zero{};
      if (!::SetFilePointerEx(h, zero, nullptr, FILE_END)) {
        const DWORD err = ::GetLastError();
        ::CloseHandle(h);
        return std::unexpected(OpenFailure{os_text(err), std::nullopt, false});
      }
    }
    return File(to_int(h));
  }
}

std::optional<FileId> File::id() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_of(handle_), &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool own_file_at(const fs::path& path, const FileId& id) {
  // Opened as itself: a link there is a link, not what it names.
  const HANDLE h = ::CreateFileW(long_form(path.c_str()).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  return ok && !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
         info.nNumberOfLinks == 1 &&
         FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow} == id;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) ::CloseHandle(handle_of(handle_));
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

File::~File() {
  if (handle_ != kNone) ::CloseHandle(handle_of(handle_));
}

Result<std::size_t> File::read(char* buffer, std::size_t size) {
  DWORD n = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!::ReadFile(handle_of(handle_), buffer, want, &n, nullptr)) return fail(os_text(::GetLastError()));
  return static_cast<std::size_t>(n);
}

Result<void> File::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD n = 0;
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!::WriteFile(handle_of(handle_), data, want, &n, nullptr)) return fail(os_text(::GetLastError()));
    if (n == 0) return fail("failed to write whole buffer");
    data += n;
    size -= n;
  }
  return {};
}

Result<void> File::sync() {
  if (!::FlushFileBuffers(handle_of(handle_))) return fail(os_text(::GetLastError()));
  return {};
}

void File::advise_sequential() {}  // asked for when opening (FILE_FLAG_SEQUENTIAL_SCAN)

Result<void> File::close() {
  const HANDLE h = handle_of(handle_);
  handle_ = kNone;
  if (!::CloseHandle(h)) return fail(os_text(::GetLastError()));
  return {};
}

Result<void> create_folder(const fs::path& folder) {
  const std::wstring p = long_form(folder.c_str());
  if (::CreateDirectoryW(p.c_str(), nullptr)) return {};
  const DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  }
  return fail(os_text(err));
}

Result<void> create_folders(const fs::path& folder) {
  // One level at a time, each through the long form, which the C runtime's mkdir lacks.
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_folders(folder.parent_path()); !parent) return parent;
  }
  return create_folder(folder);
}

Result<void> replace_file(const fs::path& from, const fs::path& to) {
  const std::wstring a = long_form(from.c_str()), b = long_form(to.c_str());
  if (!::MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(os_text(::GetLastError()));
  return {};
}

// NTFS has no exchange of two names; nothing on Windows asks for one yet.
Result<void> exchange_names(const fs::path&, const fs::path&) { return fail(std::string(kNoExchange)); }

Result<void> sync_folder(const fs::path&) { return {}; }

Result<std::uint64_t> free_disk_space(const fs::path& path) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(long_form(path.c_str()).c_str(), &available, nullptr, nullptr))
    return fail(os_text(::GetLastError()));
  return static_cast<std::uint64_t>(available.QuadPart);
}

Result<std::uint64_t> file_system_id(const fs::path& path) {
  // Opened for its attributes only, folders included; a link or junction is followed to where
  // it points.
  const HANDLE h = ::CreateFileW(long_form(path.c_str()).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(os_text(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info);
  const DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) return fail(os_text(err));
  return static_cast<std::uint64_t>(info.dwVolumeSerialNumber);
}

Result<FolderLock> FolderLock::try_acquire(const fs::path& lock_file) {
  const std::wstring p = long_form(lock_file.c_str());
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int round = 0;; ++round) {
    h = ::CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(os_text(::GetLastError()));
    if (type_of_handle(h) != FileType::Regular) {
      ::CloseHandle(h);
      return fail("not a regular file");
    }
    // A link, or a second name of a file elsewhere: not the launcher's lock, so it goes. A lock
    // file of the launcher's own is never removed (another process may hold it).
    BY_HANDLE_FILE_INFORMATION info{};
    const bool foreign = ::GetFileInformationByHandle(h, &info) &&
                         ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks != 1);
    if (!foreign) break;
    ::CloseHandle(h);
    if (round == 3) return fail("not a regular file of one name");
    if (auto blocked = clear_for_create(p)) return fail(blocked->text);
  }
  OVERLAPPED at{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    return fail(err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? std::string(kHeld) : os_text(err));
  }
  return FolderLock(to_int(h));
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(handle_of(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (handle_ != -1) ::CloseHandle(handle_of(handle_));  // closing releases the lock
}

namespace {

// One argument quoted for CommandLineToArgvW and the C runtime's parser.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// An inheritable duplicate of `h`, or null.
HANDLE inheritable(HANDLE h) {
  HANDLE copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

}  // namespace

Result<void> start_detached(const fs::path& program, const std::vector<std::string>& arguments,
                            const fs::path& working_dir) {
  std::wstring line;
  append_quoted(line, program.native());
  for (const auto& a : arguments) append_quoted(line, widen(a));

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);
  if (null_in == INVALID_HANDLE_VALUE) return fail(os_text(::GetLastError()));
  HANDLE err_out = inheritable(::GetStdHandle(STD_ERROR_HANDLE));
  const HANDLE out = err_out ? err_out : null_in;

  // Only these handles reach the new process, whatever else the launcher holds as inheritable.
  HANDLE handles[2] = {null_in, out};
  const DWORD handle_count = out == null_in ? 1 : 2;
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  const bool have_list = ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                         ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                     handle_count * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = out;
  startup.lpAttributeList = have_list ? attributes : nullptr;

  PROCESS_INFORMATION process{};
  const std::wstring exe = long_form(program.c_str());
  const BOOL started = ::CreateProcessW(
      exe.c_str(), line.data(), nullptr, nullptr, TRUE,
      CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0),
      nullptr, working_dir.c_str(), &startup.StartupInfo, &process);
  const DWORD err = ::GetLastError();
  if (have_list) ::DeleteProcThreadAttributeList(attributes);
  ::CloseHandle(null_in);
  if (err_out) ::CloseHandle(err_out);
  if (!started) return fail(os_text(err));
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

bool runs_windows_programs() { return true; }

std::string program_search_path() {
  const DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  value.resize(::GetEnvironmentVariableW(L"PATH", value.data(), n));
  return narrow(value);
}

char search_path_separator() { return ';'; }

bool is_executable_file(const fs::path& file) { return platform::status(file).type == FileType::Regular; }

void yield_processor_to_others() { (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  const auto trampoline = [](void* data) -> DWORD {
    (*static_cast<const std::function<void()>*>(data))();
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, stack_bytes, trampoline, const_cast<std::function<void()>*>(&fn),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

bool standard_error_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void use_binary_standard_streams() {
  ::_setmode(_fileno(stdin), _O_BINARY);
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> arguments_utf8(int argc, char** argv) {
  // The C runtime's argv went through the ANSI code page: the wide command line did not.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

std::optional<std::tm> utc_calendar(std::time_t t) {
  std::tm tm{};
  if (::gmtime_s(&tm, &t) != 0) return std::nullopt;
  return tm;
}


}  // namespace tavrin::platform
