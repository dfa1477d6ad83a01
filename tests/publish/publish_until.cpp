// For the staged-publish test: publishes the way tavrin-publish does, signed, and kills itself
// (SIGKILL) as the publish completes the step named, the way a crash or a power cut stops one. A
// process of its own, so that the test's threads (its HTTPS server, the launcher checking) never
// share a lock with the publish it kills.
//   tavrin-publish-until STEP CLIENT OUT LABEL RELEASE-KEY
// Exits 1 with the publish's error, 3 when the publish ended without reaching STEP.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/test_app.hpp"
#include "tools/publish/publisher.hpp"

int main(int argc, char** argv) {
  using namespace tavrin;
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s STEP CLIENT OUT LABEL RELEASE-KEY\n", argv[0]);
    return 2;
  }
  const std::string step = argv[1];
  publish::Options o{.client_dir = argv[2], .version = argv[4], .key = test::kTestKey, .out_dir = argv[3]};
  publish::Signing signing;
  signing.key_file = argv[5];
  o.signing = signing;
  o.at_step = [&](std::string_view at) {
    if (at == step) ::kill(::getpid(), SIGKILL);
  };
  auto published = publish::publish(o);
  if (!published) {
    std::fprintf(stderr, "%s\n", published.error().c_str());
    return 1;
  }
  return 3;
}
