#pragma once

// A small world for player tests and a connection's worth of player: the player with the
// fake sender that collects everything sent to it.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "entities/location/location.h"
#include "entities/mobile/player/player.h"
#include "support/world_fixture.h"
#include "utils/errors/error.h"
#include "utils/recordjar/recordjar.h"

namespace morvane::player::test {

// The world of the player tests, loaded once per process: the start location HALL
// (the only start location, so every player enters there) with an exit east to YARD,
// which holds the items BALL ("a red ball", aliases BALL RED) and LAMP ("a lamp").
morvane::test::World& TestWorld();
location::Interface* Hall();
location::Interface* Yard();

// Makes a fresh temporary directory `name` (under the system's temporary directory) with
// players/ in it and reads settings that make it the data directory; returns its path.
std::filesystem::path UseDataDir(const std::string& name);
// Restores the built-in settings and removes a directory made by UseDataDir.
void DropDataDir(const std::filesystem::path& dir);

// The record account creation builds for a new account: its eight fields.
recordjar::Record PlayerRecord(std::string_view id, std::string_view password,
                               std::string_view name);
// Writes the player file of a new account, as account creation does: the error of Save.
Error CreatePlayerFile(std::string_view id, std::string_view password, std::string_view name);

// A room message as a responder receives it from a location or the player list: on a
// line of its own, colour markup converted.
std::string RoomText(const std::string& message);

// One connection's player: built from a record as Load builds it, named `name` with the
// account hash of `name`. Its destructor makes a player still in the world QUIT, as a
// logout does. Destroy sessions in the reverse order of making them.
class Session {
 public:
  explicit Session(const std::string& name);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the player; fails the test when no start location is found.
  void Enter();
  // Runs `line` and returns the texts this player received meanwhile.
  std::vector<std::string> Line(const std::string& line);
  // The texts received since the last Line or Take.
  std::vector<std::string> Take();
  Player& P() { return *player_; }
  morvane::test::RecordingSender& Out() { return out_; }

 private:
  morvane::test::RecordingSender out_;
  std::unique_ptr<Player> player_;
};

}  // namespace morvane::player::test
