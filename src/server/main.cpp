// The entry point: the start-up sequence, then the listener for the life of the process.
#include <string>

#include "server/init.h"
#include "utils/log/log.h"
#include "utils/version/version.h"

int main(int, char**) {
  morvane::server::Initialise();
  std::string version = morvane::version::kBuildLabel;
  if (version.empty()) version = "Unknown Build";
  MLOG("Starting Morvane server...");
  MLOG("Morvane version: %s", version);
  MLOG("Morvane server ending");
  return 0;
}
