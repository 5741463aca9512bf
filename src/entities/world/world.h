#pragma once

#include <string>

namespace morvane::world {

// The listener: accepts connections on one address for the life of the process and
// gives each a thread of its own running client::Spawn. The entry point builds the one
// World from the settings; Genesis runs on the entry point's thread.
class World {
 public:
  // `host` is a host name or an IP literal (empty: every local address); `port` is the
  // port number as decimal text.
  World(std::string host, std::string port);

  // Resolves the address, listens and accepts until listening or an accept fails, each
  // failure logged. Returns only then.
  void Genesis();

 private:
  const std::string host_;
  const std::string port_;
};

}  // namespace morvane::world
