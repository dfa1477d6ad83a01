/*
 * Starts the test driver as a child process, feeds it JSON request lines and collects everything
 * it writes to standard output as a DriverRun. answers() and events() then split those lines into
 * answers keyed by id and event lines. The four launchers differ in how input reaches the driver.
 * run_driver goes through the shell with a file at each end, run_driver_piped reads a popen pipe,
 * and the last two fork and talk over two pipes so a test can interleave its writes with the
 * driver's output. Each launcher turns a death by signal into 128 plus the signal number, as a
 * shell does, so the status compares as one int.
 */
#include "support/cli_driver.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "records/json.hpp"
#include "support/test_app.hpp"

namespace tavrin::test {
namespace fs = std::filesystem;

DriverRun run_driver(const std::string& input, const fs::path& dir, const std::string& wrapper,
                     const std::string& shell_prefix, const fs::path& driver) {
  // io holds in.jsonl and out.jsonl and is removed when the call returns, so the output is read
  // into run.lines before that.
  TempDir io;
  write_file(io / "in.jsonl", input);
  // Adding every permission bit lets a driver started by `wrapper` under another user read
  // in.jsonl and create out.jsonl in this folder.
  fs::permissions(io.path(), fs::perms::all, fs::perm_options::add);  // for a dropped-privilege driver
  // One shell line: prefix, wrapper, driver path (the built-in test binary when `driver` is
  // empty), --dir, stdin from in.jsonl and stdout into out.jsonl; a prefix such as "ulimit -f 64;"
  // thus applies to the driver in the same shell.
  const std::string cmd = shell_prefix + " " + wrapper + " '" +
                          (driver.empty() ? fs::path(TAVRIN_CLI_TEST_BIN) : driver).string() + "' --dir '" +
                          dir.string() + "' < '" + (io / "in.jsonl").string() + "' > '" +
                          (io / "out.jsonl").string() + "'";
  DriverRun run;
  const int raw = std::system(cmd.c_str());
  // std::system returns a wait status: a normal exit with 3 gives 3, a death by SIGKILL (9) gives
  // 137.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  std::ifstream out(io / "out.jsonl");
  // The driver has ended by now, so out.jsonl is complete; if it was never created the stream
  // fails and lines stays empty.
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  return run;
}

// Only stdout comes through popen; stderr is redirected by the shell into stderr_file.
DriverRun run_driver_piped(const std::string& input, const fs::path& dir, const fs::path& stderr_file) {
  TempDir io;
  write_file(io / "in.jsonl", input);
  const std::string cmd = std::string(TAVRIN_CLI_TEST_BIN) + " --dir '" + dir.string() + "' < '" +
                          (io / "in.jsonl").string() + "' 2> '" + stderr_file.string() + "'";
  DriverRun run;
  FILE* out = ::popen(cmd.c_str(), "r");
  if (!out) {
    ADD_FAILURE() << "could not start the driver";
    return run;
  }
  std::string line;
  // EOF arrives only once every writer of the pipe has closed it, which is what a script reading
  // the driver's answers waits for.
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    run.lines.push_back(line);
    line.clear();
  }
  // A last line without a trailing newline is still kept.
  if (!line.empty()) run.lines.push_back(line);
  // pclose waits for the shell and returns its wait status, decoded as in run_driver.
  const int raw = ::pclose(out);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return run;
}

DriverRun run_driver_in_turn(const std::vector<std::string>& requests, const fs::path& dir,
                             const std::function<void(std::size_t)>& after_answer, const fs::path& driver) {
  const std::string program = driver.empty() ? std::string(TAVRIN_CLI_TEST_BIN) : driver.string();
  DriverRun run;
  // to_child carries requests to the driver's stdin; from_child carries its stdout back.
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
    ADD_FAILURE() << "no pipe";
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::execl(program.c_str(), program.c_str(), "--dir", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The parent has closed the child's pipe ends just above, so `out` reaches EOF once the driver
  // exits, and the driver sees EOF once `in` is closed.
  FILE* in = ::fdopen(to_child[1], "w");
  FILE* out = ::fdopen(from_child[0], "r");
  // Returns false only at EOF with nothing read; a final unterminated line is returned once, and
  // the call after it returns false.
  const auto read_line = [&](std::string& line) {
    line.clear();
    for (int c; (c = std::fgetc(out)) != EOF;) {
      if (c == '\n') return true;
      line += static_cast<char>(c);
    }
    return !line.empty();
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::fputs((requests[i] + "\n").c_str(), in);
    std::fflush(in);
    // The answer is the first line that is not an event.
    for (std::string line; read_line(line);) {
      // Events written before the answer are kept too; if the driver closes its output early, this
      // loop ends and the next request is still written.
      run.lines.push_back(line);
      if (!line.starts_with("{\"event\":")) break;
    }
    // The driver has answered and waits for input here, so a test can change server state between
    // two requests.
    if (after_answer) after_answer(i);
  }
  // Closing `in` gives the driver EOF; its remaining output, such as events after the last answer,
  // is drained before waitpid.
  std::fclose(in);
  for (std::string line; read_line(line);) run.lines.push_back(line);
  std::fclose(out);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return run;
}

// Same pipe and fork plumbing as run_driver_in_turn, always with the built-in test binary.
DriverRun run_driver_steps(const std::vector<DriverStep>& steps, const fs::path& dir) {
  DriverRun run;
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
    ADD_FAILURE() << "no pipe";
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::execl(TAVRIN_CLI_TEST_BIN, TAVRIN_CLI_TEST_BIN, "--dir", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  FILE* in = ::fdopen(to_child[1], "w");
  FILE* out = ::fdopen(from_child[0], "r");
  const auto read_line = [&](std::string& line) {
    line.clear();
    for (int c; (c = std::fgetc(out)) != EOF;) {
      if (c == '\n') return true;
      line += static_cast<char>(c);
    }
    return !line.empty();
  };
  for (const auto& step : steps) {
    // With `after` set, output is consumed up to and including the first line starting with it,
    // every line kept; with it empty the request is written at once, so requests can queue in the
    // pipe before any answer.
    if (!step.after.empty()) {
      for (std::string line; read_line(line);) {
        run.lines.push_back(line);
        if (line.starts_with(step.after)) break;
      }
    }
    std::fputs((step.request + "\n").c_str(), in);
    std::fflush(in);
  }
  std::fclose(in);
  for (std::string line; read_line(line);) run.lines.push_back(line);
  std::fclose(out);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return run;
}

// A nonzero status marks the test failed, but the lines are still returned.
std::vector<std::string> driver_lines(const std::string& input, const fs::path& dir) {
  auto run = run_driver(input, dir);
  EXPECT_EQ(run.status, 0);
  return run.lines;
}

std::map<std::string, Answer> answers(const std::vector<std::string>& lines) {
  std::map<std::string, Answer> out;
  for (const auto& line : lines) {
    // nodes[0] is the root and its count the number of members. Members form a chain from node 1:
    // node `child` is a key, its next is the value, and the value's next is the following key.
    auto doc = json::parse(line);
    if (!doc || doc->nodes[0].kind != json::Kind::Object) {
      ADD_FAILURE() << "not a JSON object: " << line;
      continue;
    }
    std::optional<std::string> id;
    Answer a;
    std::uint32_t child = 1;
    for (std::uint32_t m = 0; m < doc->nodes[0].count; ++m) {
      const std::string& key = doc->nodes[child].text;
      const std::uint32_t value = doc->nodes[child].next;
      // id and ok keep their JSON text, so an id 7 becomes the key "7" and a string id a becomes
      // "\"a\""; error and kind take the node's text as is.
      if (key == "id") id = json::to_text(*doc, value);
      if (key == "ok") a.ok = json::to_text(*doc, value);
      if (key == "error") a.error = doc->nodes[value].text;
      if (key == "kind") a.kind = doc->nodes[value].text;
      child = doc->nodes[value].next;
    }
    // A line without an id is taken as an event and skipped.
    if (!id) continue;  // an event
    // For a repeated id, the first answer stays in the map.
    if (!out.emplace(*id, a).second) ADD_FAILURE() << "answered twice: " << *id;
  }
  return out;
}

std::vector<std::string> events(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line.starts_with("{\"event\":")) out.push_back(line);
  return out;
}

}  // namespace tavrin::test
