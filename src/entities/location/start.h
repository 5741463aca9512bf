#pragma once

#include <vector>

#include "entities/location/basic.h"

namespace morvane::location {

// A location where players enter the game, the loadable kind "start". Loading one
// enters it in the process-wide list of start locations that GetStart chooses from.
class Start : public Basic {
 public:
  // As for Basic, then appends this location to the start list.
  void Unmarshal(const recordjar::Decoder& d) override;
  // Leaves the start list, so that it never points at a destroyed location. World
  // objects live for the whole run; this serves short-lived ones such as tests make.
  ~Start() override;
};

// A copy of the start list, in load order. For checks and tests; safe from any thread.
std::vector<Start*> Starts();

}  // namespace morvane::location
