// The platform seam on Linux: POSIX calls, paths as the bytes they are.
#include "platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

extern char** environ;

namespace tavrin::platform {
namespace {

std::string os_text(int err) { return std::system_category().message(err); }

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISFIFO(mode)) return FileType::Pipe;
  if (S_ISSOCK(mode)) return FileType::Socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileType::Device;
  return FileType::Other;
}

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }
std::string path_to_utf8(const fs::path& path) { return path.native(); }
void append_utf8(NativeString& out, std::string_view text) { out.append(text); }

// A Linux name is its bytes: two spellings are two files.
bool names_are_windows_like() { return false; }
std::string path_identity(std::string_view relative, const fs::path&) { return std::string(relative); }

Result<fs::path> current_executable() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return exe;
}

FileStatus status(const NativeChar* path) {
  struct stat st{};
  if (::stat(path, &st) != 0) return {};
  const FileType type = type_of(st.st_mode);
  return {type, type == FileType::Regular ? static_cast<std::uint64_t>(st.st_size) : 0};
}

namespace {

// A pipe without a reader or a socket refuses a write open: says what stands there instead.
OpenFailure failure_at(const char* path, int err) {
  struct stat st{};
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
    return OpenFailure{os_text(err), type_of(st.st_mode), false};
  return OpenFailure{os_text(err), std::nullopt, false};
}

// What a descriptor opened for writing must be: a regular file with one name. A second name could
// be anywhere on the disk, and writing would change the file seen there.
std::optional<OpenFailure> not_own_file(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return OpenFailure{os_text(errno), std::nullopt, false};
  if (!S_ISREG(st.st_mode)) return OpenFailure{"not a regular file", type_of(st.st_mode), false};
  if (st.st_nlink != 1) return OpenFailure{"a file with another name", std::nullopt, false};
  return std::nullopt;
}

// Removes a link or a regular file at `path` so that a file of the launcher's own can be made
// there; anything else stays, and is what the open reports.
std::optional<OpenFailure> clear_for_create(const char* path) {
  struct stat st{};
  if (::lstat(path, &st) != 0) return std::nullopt;  // gone meanwhile: the create will tell
  if (S_ISDIR(st.st_mode)) return OpenFailure{os_text(EISDIR), std::nullopt, false};
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return OpenFailure{"not a regular file", type_of(st.st_mode), false};
  if (::unlink(path) != 0 && errno != ENOENT) return OpenFailure{os_text(errno), std::nullopt, false};
  return std::nullopt;
}

}  // namespace

std::expected<File, OpenFailure> File::open(const NativeChar* path, OpenMode mode, Sharing sharing) {
  const mode_t perms = sharing == Sharing::ReadByOthers ? 0644 : 0666;
  if (mode == OpenMode::CreateNew || mode == OpenMode::Replace) {
    // An exclusive create makes a regular file of one name or nothing: it never follows a link,
    // so no look before it is needed. Whatever is in the way of a replacement is removed and the
    // create tried again; something that keeps coming back (another program racing the launcher)
    // is refused after a few rounds.
    for (int round = 0;; ++round) {
      const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
      if (fd >= 0) {
        if (auto wrong = not_own_file(fd)) {
          ::close(fd);
          return std::unexpected(std::move(*wrong));
        }
        return File(fd);
      }
      const int err = errno;
      if (err != EEXIST || mode == OpenMode::CreateNew || round == 3)
        return std::unexpected(OpenFailure{os_text(err), std::nullopt, err == EEXIST});
      if (auto blocked = clear_for_create(path)) return std::unexpected(std::move(*blocked));
    }
  }
  // Non-blocking: opening a pipe would otherwise wait for its other end.
  const int flags = mode == OpenMode::Read ? O_RDONLY : O_WRONLY | O_APPEND | O_NOFOLLOW;
  const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (mode == OpenMode::Read) return std::unexpected(OpenFailure{os_text(err), std::nullopt, false});
    return std::unexpected(failure_at(path, err));
  }
  if (mode == OpenMode::Append) {
    if (auto wrong = not_own_file(fd)) {
      ::close(fd);
      return std::unexpected(std::move(*wrong));
    }
    return File(fd);
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(OpenFailure{os_text(err), type_of(st.st_mode), false});
  }
  return File(fd);
}

std::optional<FileId> File::id() const {
  struct stat st{};
  if (::fstat(fd_of(handle_), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool own_file_at(const fs::path& path, const FileId& id) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
         FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} == id;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) ::close(fd_of(handle_));
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

File::~File() {
  if (handle_ != kNone) ::close(fd_of(handle_));
}

Result<std::size_t> File::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_of(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(os_text(errno));
  }
}

Result<void> File::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_of(handle_), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_text(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> File::sync() {
  if (::fsync(fd_of(handle_)) != 0) return fail(os_text(errno));
  return {};
}

void File::advise_sequential() { ::posix_fadvise(fd_of(handle_), 0, 0, POSIX_FADV_SEQUENTIAL); }

Result<void> File::close() {
  const int fd = fd_of(handle_);
  handle_ = kNone;
  if (::close(fd) != 0) return fail(os_text(errno));
  return {};
}

Result<void> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

Result<void> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

Result<void> replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_text(errno));
  return {};
}

Result<void> exchange_names(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  const int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) return fail(std::string(kNoExchange));
  return fail(os_text(err));
}

Result<void> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_text(errno));
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!synced) return fail(os_text(err));
  return {};
}

Result<std::uint64_t> free_disk_space(const fs::path& path) {
  struct statvfs vfs{};
  if (::statvfs(path.c_str(), &vfs) != 0) return fail(os_text(errno));
  const unsigned __int128 bytes = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

Result<std::uint64_t> file_system_id(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail(os_text(errno));
  return static_cast<std::uint64_t>(st.st_dev);
}

Result<FolderLock> FolderLock::try_acquire(const fs::path& lock_file) {
  int fd = -1;
  for (int round = 0;; ++round) {
    // Non-blocking open: a pipe planted at the path must not hold the command.
    fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
    const int err = fd < 0 ? errno : 0;
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
      const int stat_err = errno;
      ::close(fd);
      return fail(os_text(stat_err));
    }
    if (fd >= 0 && !S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail("not a regular file");
    }
    // A link, or a second name of a file elsewhere: not the launcher's lock, so it goes. A lock
    // file of the launcher's own is never removed (another process may hold it).
    const bool foreign = fd < 0 ? err == ELOOP : st.st_nlink != 1;
    if (!foreign) {
      if (fd < 0) return fail(os_text(err));
      break;
    }
    if (fd >= 0) ::close(fd);
    if (round == 3) return fail("not a regular file of one name");
    if (::unlink(lock_file.c_str()) != 0 && errno != ENOENT) return fail(os_text(errno));
  }
  // flock belongs to the open file description: another open of the same file, in this process
  // or another, is refused until this descriptor is closed (which the kernel does at exit).
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return fail(err == EWOULDBLOCK ? std::string(kHeld) : os_text(err));
  }
  return FolderLock(fd);
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::close(fd_of(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (handle_ >= 0) ::close(fd_of(handle_));  // closing releases the lock
}

namespace {

// Writes the errno of a failed step to the parent and ends the child. Async-signal-safe.
[[noreturn]] void report_and_exit(int fd) {
  const int err = errno;
  [[maybe_unused]] ssize_t n = ::write(fd, &err, sizeof err);
  ::_exit(127);
}

// Marks every descriptor above the standard streams close-on-exec, so that the program started
// gets those three only. Libraries open theirs without the flag (libcurl's sockets, the window
// toolkit's): a game holding a download's socket keeps its connection alive, and one holding
// another process's lock would keep that launcher out until the game ends. Marked rather than
// closed: the pipe that reports a failed exec must stay open until the exec. After fork: system
// calls only. False, with errno set, when neither way works.
bool standard_streams_only() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  // Kernels before 5.11: the descriptors the process has, as /proc lists them.
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(struct dirent64) char buffer[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n < 0) {
      const int err = errno;
      ::close(dir);
      errno = err;
      return false;
    }
    if (n == 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      int fd = 0;
      const char* c = entry->d_name;
      if (*c < '0' || *c > '9') continue;  // "." and ".."
      for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
      if (fd < 3 || fd == dir) continue;
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  ::close(dir);
  return true;
}

}  // namespace

// Double fork: the new process is re-parented at once, so the launcher never has to wait for it
// and leaves no zombie behind. A close-on-exec pipe carries an exec failure back.
Result<void> start_detached(const fs::path& program, const std::vector<std::string>& arguments,
                            const fs::path& working_dir) {
  // Everything the children need is prepared here: after fork only async-signal-safe calls.
  std::vector<std::string> argv_text{program.native()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string cwd = working_dir.native();

  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(os_text(errno));
  const bool has_stderr = ::fcntl(STDERR_FILENO, F_GETFD) >= 0;

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(null_fd);
    return fail(os_text(err));
  }
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(null_fd);
    return fail(os_text(err));
  }
  if (middle == 0) {
    ::close(pipe_fds[0]);
    ::setsid();  // the program outlives the launcher's terminal session and process group
    const pid_t child = ::fork();
    if (child < 0) report_and_exit(pipe_fds[1]);
    if (child == 0) {
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);  // the launcher's network stack may ignore it
      if (::dup2(null_fd, STDIN_FILENO) < 0) report_and_exit(pipe_fds[1]);
      if (::dup2(has_stderr ? STDERR_FILENO : null_fd, STDOUT_FILENO) < 0) report_and_exit(pipe_fds[1]);
      if (!has_stderr && ::dup2(null_fd, STDERR_FILENO) < 0) report_and_exit(pipe_fds[1]);
      if (::chdir(cwd.c_str()) != 0) report_and_exit(pipe_fds[1]);
      if (!standard_streams_only()) report_and_exit(pipe_fds[1]);
      ::execve(argv[0], argv.data(), environ);
      report_and_exit(pipe_fds[1]);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ::close(null_fd);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(pipe_fds[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return fail(os_text(err));
  return {};
}

bool runs_windows_programs() { return false; }

std::string program_search_path() {
  if (const char* path = std::getenv("PATH")) return path;
  // Without PATH, the system's default search path, as a shell would use.
  std::string search_path(::confstr(_CS_PATH, nullptr, 0), '\0');
  ::confstr(_CS_PATH, search_path.data(), search_path.size());
  if (!search_path.empty()) search_path.pop_back();  // the terminating NUL
  return search_path;
}

char search_path_separator() { return ':'; }

bool is_executable_file(const fs::path& file) {
  struct stat st{};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

void yield_processor_to_others() {
#ifdef __linux__
  // Linux keeps a nice value per thread, addressed by its thread id.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
#endif
}

bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const auto trampoline = [](void* data) -> void* {
    (*static_cast<const std::function<void()>*>(data))();
    return nullptr;
  };
  const bool made = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                    pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (made) pthread_join(thread, nullptr);
  return made;
}

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void use_binary_standard_streams() {}

std::vector<std::string> arguments_utf8(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::tm> utc_calendar(std::time_t t) {
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return std::nullopt;
  return tm;
}


}  // namespace tavrin::platform
