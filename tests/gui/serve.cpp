// tavrin-window-test-server ROOT PORT: serves ROOT over HTTPS on 127.0.0.1:PORT with the tests'
// certificate until its standard input closes, for the real-window test. Prints "ready" once
// it listens, and every requested path on standard error when it stops. A line "requests" on
// standard input answers the access log so far on standard output: one "served PATH" line per
// request, in order, then "end". Lines "status PATH CODE" (answer CODE for PATH), "silent PATH"
// (take the request and send nothing) and "clear PATH" (serve the file again) change how one path
// is answered, for the window tests of a busy, stalled or erring server; each is answered "done".
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "support/https_server.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROOT PORT\n", argv[0]);
    return 2;
  }
  try {
    tavrin::test::HttpsServer server(argv[1], std::atoi(argv[2]));
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream words(line);
      std::string command, path;
      words >> command >> path;
      if (command == "requests") {
        for (const auto& served : server.requests()) std::printf("served %s\n", served.c_str());
        std::printf("end\n");
      } else if (command == "status") {
        int code = 0;
        words >> code;
        server.status(path, code);
        std::printf("done\n");
      } else if (command == "silent") {
        server.silent(path);
        std::printf("done\n");
      } else if (command == "clear") {
        server.clear(path);
        std::printf("done\n");
      }
      std::fflush(stdout);
    }
    for (const auto& path : server.requests()) std::fprintf(stderr, "served %s\n", path.c_str());
    server.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrin-window-test-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
