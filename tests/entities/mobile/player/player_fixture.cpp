/*
 * Builds the shared two-room world, the player sessions and the temporary data directories that
 * the player tests run on. A session feeds lines to its player's parser and reads the replies back
 * from its own recording sender. The world outlives each session, so whatever a test leaves in a
 * room is still there for the next test in the process.
 */
#include "entities/mobile/player/player_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "entities/mobile/player/playerfile.h"
#include "utils/config/config.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/encoder.h"
#include "utils/text/colorize.h"

namespace morvane::player::test {

namespace {

recordjar::RecordJar worldJar() {
  return {
      {{"type", "start"},
       {"ref", "HALL"},
       {"name", "Great Hall"},
       {":data:", "A draughty hall."},
       {"exits", "E:YARD"}},
      {{"type", "basic"},
       {"ref", "YARD"},
       {"name", "Yard"},
       {":data:", "A muddy yard."},
       {"exits", "W:HALL"}},
      {{"type", "item"},
       {"ref", "BALL"},
       {"name", "a red ball"},
       {"aliases", "BALL RED"},
       {"location", "YARD"}},
      {{"type", "item"},
       {"ref", "LAMP"},
       {"name", "a lamp"},
       {"aliases", "LAMP"},
       {"location", "YARD"}},
  };
}

}  // namespace

morvane::test::World& TestWorld() {
  // Never destroyed: players and items link into it for the rest of the process.
  static morvane::test::World* w = [] {
    auto* made = new morvane::test::World();
    made->Load(worldJar());
    return made;
  }();
  return *w;
}

location::Interface* Hall() { return TestWorld().Location("HALL"); }
location::Interface* Yard() { return TestWorld().Location("YARD"); }

std::string RoomText(const std::string& message) { return text::Colorize("\n" + message); }

Session::Session(const std::string& name) : player_(std::make_unique<Player>()) {
  // Loads the world first, so that a start location exists by the time Enter is called.
  TestWorld();
  recordjar::Record r{{"type", "player"}, {"account", HashAccount(name)},
                      {"name", name},     {"password", "hash"},
                      {"salt", "salt"},   {"created", "Tue, 03 Jun 2014 18:04:05 UTC"}};
  player_->Unmarshal(recordjar::Decoder(r));
}

Session::~Session() {
  // A player who never entered or has already quit has no location and is skipped. The sender is
  // declared before the player, so it outlives the player's destruction.
  if (player_->Locate() != nullptr) player_->Parse("QUIT");
}

void Session::Enter() {
  const Error err = player_->Start(&out_);
  // A failed ASSERT returns from Enter only; the calling test runs on with a player who is
  // nowhere.
  ASSERT_TRUE(err.ok()) << err.String();
}

std::vector<std::string> Session::Line(const std::string& line) {
  // Drops texts still waiting, so messages from others must be fetched with Take before the next
  // Line.
  out_.Clear();
  player_->Parse(line);
  return Take();
}

std::vector<std::string> Session::Take() {
  std::vector<std::string> texts = out_.Texts();
  out_.Clear();
  return texts;
}

std::filesystem::path UseDataDir(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "players");
  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // Read looks for them.
  std::ofstream(dir / "config.mrj") << "Data.Dir: .\n";
  config::SetSearchPaths({dir.string()});
  config::Read();
  return dir;
}

void DropDataDir(const std::filesystem::path& dir) {
  config::ResetDefaults();
  std::filesystem::remove_all(dir);
}

recordjar::Record PlayerRecord(std::string_view id, std::string_view password,
                               std::string_view name) {
  return NewPlayerRecord(HashAccount(id), HashPassword(password), name, "female",
                         std::chrono::system_clock::now());
}

// Call UseDataDir first, so that the file lands in the temporary directory.
Error CreatePlayerFile(std::string_view id, std::string_view password, std::string_view name) {
  recordjar::Record r = PlayerRecord(id, password, name);
  recordjar::Encoder e(r);
  return Save(e);
}

}  // namespace morvane::player::test
