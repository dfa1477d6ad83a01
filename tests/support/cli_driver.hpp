// Running the headless test driver (built against the tests' server on a fixed port) from a
// test, and reading its answers. Suites that serve on the driver's port hold one ctest resource
// lock (see tests/CMakeLists.txt).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/https_server.hpp"

namespace tavrin::test {

struct DriverRun {
  int status = 0;                  // exit status of the shell command
  std::vector<std::string> lines;  // stdout, one JSON object per line
};

// Runs the driver on `input` with `dir` as launcher directory. `wrapper` goes in front of the
// driver's command line (e.g. "setpriv --reuid=65534 …") and `shell_prefix` before it in the
// same shell (e.g. "ulimit -f 64;"). `driver` replaces the usual test driver's executable.
DriverRun run_driver(const std::string& input, const std::filesystem::path& dir,
                     const std::string& wrapper = "", const std::string& shell_prefix = "",
                     const std::filesystem::path& driver = {});

// run_driver with the driver's standard output read through a pipe until it closes, as a script
// reading its answers would; its standard error goes to `stderr_file`.
DriverRun run_driver_piped(const std::string& input, const std::filesystem::path& dir,
                           const std::filesystem::path& stderr_file);

// Runs the driver on `requests` one at a time, as a page awaiting each call would: a request is
// written only once the previous one has been answered. Returns every output line, in order.
// `after_answer(i)` runs once request i has been answered, before the next one is sent. `driver`
// replaces the usual test driver's executable.
DriverRun run_driver_in_turn(const std::vector<std::string>& requests, const std::filesystem::path& dir,
                             const std::function<void(std::size_t)>& after_answer = {},
                             const std::filesystem::path& driver = {});

// One request of run_driver_steps, written once a line starting with `after` has come from the
// driver (empty: at once, after the request before it).
struct DriverStep {
  std::string request;
  std::string after = {};
};
// Runs the driver on `steps` without waiting for answers, as a script that writes its requests
// ahead would. Returns every output line, in order.
DriverRun run_driver_steps(const std::vector<DriverStep>& steps, const std::filesystem::path& dir);

// run_driver for the common case: expects a clean exit and returns the output lines.
std::vector<std::string> driver_lines(const std::string& input, const std::filesystem::path& dir);

// One answer of the driver: ok holds the JSON text of the value, error the error text.
struct Answer {
  std::optional<std::string> ok;
  std::optional<std::string> error;
  std::optional<std::string> kind;  // the kind of failure named beside the error, if any
};
// Answers by id (ids as JSON text); events are left out. A duplicate id fails the test.
std::map<std::string, Answer> answers(const std::vector<std::string>& lines);
// The event lines, in order.
std::vector<std::string> events(const std::vector<std::string>& lines);

}  // namespace tavrin::test
