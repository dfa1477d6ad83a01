#include "launch/game_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

extern char** environ;

namespace tavrin {
namespace {

std::string os_text(int err) { return std::system_category().message(err); }

// Whether the file begins with the two bytes of a Windows executable. A folder or an unreadable
// file is not one; its own start then reports why it cannot run.
bool is_windows_executable(const std::filesystem::path& file) {
  // Non-blocking: a pipe named Wow.exe must not hold the launch until someone writes to it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char magic[2] = {};
  ssize_t n;
  do {
    n = ::read(fd, magic, sizeof magic);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

// Writes the errno of a failed step to the parent and ends the child. Async-signal-safe.
[[noreturn]] void report_and_exit(int fd) {
  const int err = errno;
  [[maybe_unused]] ssize_t n = ::write(fd, &err, sizeof err);
  ::_exit(127);
}

// Double fork: the game's process is re-parented at once, so the launcher never has to wait
// for it and leaves no zombie behind. A close-on-exec pipe carries an exec failure back.
Result<void> spawn_detached(const std::vector<std::string>& argv_text, const std::filesystem::path& dir) {
  // Everything the children need is prepared here: after fork only async-signal-safe calls.
  std::vector<char*> argv;
  for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string cwd = dir.string();

  // The game reads nothing of the launcher's input, and what it prints goes where the
  // launcher's diagnostics go: the launcher's standard output may be a protocol stream (the
  // headless driver's JSON lines), and a reader waiting for its end must not wait for the game.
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
    ::setsid();  // the game outlives the launcher's terminal session and process group
    const pid_t game = ::fork();
    if (game < 0) report_and_exit(pipe_fds[1]);
    if (game == 0) {
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);  // the launcher's network stack may ignore it
      if (::dup2(null_fd, STDIN_FILENO) < 0) report_and_exit(pipe_fds[1]);
      if (::dup2(has_stderr ? STDERR_FILENO : null_fd, STDOUT_FILENO) < 0) report_and_exit(pipe_fds[1]);
      if (!has_stderr && ::dup2(null_fd, STDERR_FILENO) < 0) report_and_exit(pipe_fds[1]);
      if (::chdir(cwd.c_str()) != 0) report_and_exit(pipe_fds[1]);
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

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& search_path) {
  std::size_t start = 0;
  for (;;) {
    const auto end = search_path.find(':', start);
    const std::string_view entry =
        std::string_view(search_path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::filesystem::path folder = entry.empty() ? std::filesystem::path(".") : std::filesystem::path(entry);
    std::error_code ec;
    // Made absolute now: the game starts in another working directory.
    const auto candidate = std::filesystem::absolute(folder / name, ec);
    struct stat st{};
    if (!ec && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

Result<void> start_game(const std::filesystem::path& executable, const std::filesystem::path& working_dir,
                        const std::string& search_path) {
  if (!is_windows_executable(executable)) return spawn_detached({executable.string()}, working_dir);
  const auto wine = find_program("wine", search_path);
  if (!wine)
    return fail("wine is missing: no executable named wine on the search path (PATH); it is needed to "
                "run the Windows game client");
  return spawn_detached({wine->string(), executable.string()}, working_dir);
}

}  // namespace tavrin
