// morvane-check DIR [STATE_FILE]: loads the data directory DIR as the server does at
// start-up, prints what the loading logs and every exit that was dropped, and with
// STATE_FILE what that state store names that the data no longer has (the file is only
// read); exits with status 1 when anything did not load as written or does not match
// (2 for a wrong command line), 0 otherwise.
#include <cstdio>
#include <iostream>
#include <string_view>

#include "check/check.h"
#include "server/init.h"
#include "utils/log/log.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_DIRECTORY [STATE_FILE]\n",
                 argc > 0 ? argv[0] : "morvane-check");
    return 2;
  }
  // Everything the loading logs goes to standard output, with the checker's own lines.
  morvane::log::SetSink([](std::string_view line) { std::cout << line; });
  morvane::server::Initialise();
  const morvane::check::Result r =
      morvane::check::CheckDir(argv[1], std::cout, argc == 3 ? argv[2] : "");
  return r.problems == 0 ? 0 : 1;
}
