/*
 * Gives tests a small world to act in: World initialises the server, loads records and owns the
 * mobiles it creates, Run issues a command line as one of them, and what a TestMobile is told
 * lands in its inbox. LogCapture diverts the log for as long as it lives, so that tests can
 * compare messages without their time and source prefix.
 */
#include "support/world_fixture.h"

#include <stdexcept>

#include "entities/mobile/player/player.h"
#include "server/init.h"
#include "utils/command/command.h"
#include "utils/recordjar/decoder.h"

namespace morvane::test {

TestMobile::TestMobile(std::string_view name, std::string_view aliases) {
  recordjar::Record r{{"name", std::string(name)},
                      {std::string(recordjar::kDataField), "A test mobile."},
                      {"aliases", std::string(aliases)}};
  // The mobile is built from a record through Unmarshal, so it takes its name and aliases the way
  // a loaded one does.
  Unmarshal(recordjar::Decoder(r));
}

void TestMobile::Respond(std::string_view format, std::span<const text::Arg> args) {
  // Lets a test see how callers cope with a responder that throws; the message is then not
  // recorded.
  if (throwOnRespond_) throw std::runtime_error("responder failed: " + Name());
  inbox_.Send(format, args);
}

void TestMobile::Broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                           std::span<const text::Arg> args) {
  // A mobile that is nowhere has nobody to tell, so the message is dropped.
  if (location::Interface* at = Locate()) at->Broadcast(omit, format, args);
}

std::vector<Message> TestMobile::Received() const { return inbox_.Messages(); }

std::vector<std::string> TestMobile::Texts() const { return inbox_.Texts(); }

void TestMobile::Clear() { inbox_.Clear(); }

int Run(mobile::Mobile& issuer, std::string_view line) {
  if (line.empty()) {
    // An empty line runs no command and only sends an empty response, with 0 as the result.
    if (auto* r = dynamic_cast<messaging::Responder*>(&issuer)) r->Respond("", {});
    return 0;
  }
  command::Command cmd(&issuer, line);
  // The location is passed as a function, so it can be looked up when asked for, not fixed before
  // the command runs.
  return command::Run(
      cmd, [&issuer]() -> uid::UIDLocker* { return issuer.Locate(); }, issuer,
      player::Commands().AccessOf(cmd.Verb()));
}

LogCapture::LogCapture() {
  log::SetSink([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

// The sink holds a pointer to this object, so it must be replaced before the object goes.
LogCapture::~LogCapture() { log::SetSink({}); }

std::vector<std::string> LogCapture::Messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const std::string& line : lines_) {
    // "YYYY/MM/DD HH:MM:SS file.cpp:LINE: message\n"
    std::string_view rest(line);
    // Finds the second space, the one after the time. The first ": " from there follows the line
    // number, so a message such as "State store: writing" keeps its own colon.
    const std::size_t afterTime = rest.find(' ', rest.find(' ') + 1);
    std::size_t sep = afterTime == std::string_view::npos ? 0 : rest.find(": ", afterTime);
    rest.remove_prefix(sep == std::string_view::npos ? 0 : sep + 2);
    while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    out.emplace_back(rest);
  }
  return out;
}

bool LogCapture::Has(std::string_view message) const {
  for (const std::string& m : Messages()) {
    if (m == message) return true;
  }
  return false;
}

void LogCapture::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

World::World() { server::Initialise(); }

const recordjar::Refs& World::Load(recordjar::RecordJar jar) {
  // The result is kept in loads_, so the refs returned belong to the World and must not be used
  // after it.
  loads_.push_back(recordjar::UnmarshalJar(jar));
  return loads_.back().refs;
}

TestMobile* World::AddMobile(std::string_view name, location::Interface* at,
                             std::string_view aliases) {
  // Each mobile is held through its own pointer, so the address returned stays valit when more are
  // added, until the World is destroyed.
  mobiles_.push_back(std::make_unique<TestMobile>(name, aliases));
  TestMobile* m = mobiles_.back().get();
  if (at != nullptr) {
    // The location is locked around Add, so other threads using it under its lock do not see the
    // change half done.
    at->Lock();
    at->Add(m);
    at->Unlock();
  }
  return m;
}

}  // namespace morvane::test
