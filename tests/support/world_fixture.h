#pragma once

// Shared helpers for world tests: a small world built from records, a stand-in player
// (a mobile that takes responses and broadcasts), a line played through the players'
// command runner and a log capture. The fake connection is RecordingSender.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entities/location/location.h"
#include "entities/mobile/mobile.h"
#include "support/recording_sender.h"
#include "utils/log/log.h"
#include "utils/messaging/messaging.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/register.h"
#include "utils/text/format.h"

namespace morvane::test {

// A mobile standing in for a player: records its responses and passes its broadcasts
// to the location it stands in, as a player does. Built with a fresh identifier.
// Respond is safe from any thread (room messages come from other threads).
class TestMobile : public mobile::Mobile,
                   public virtual messaging::Responder,
                   public virtual messaging::Broadcaster {
 public:
  // A mobile named `name` with the given aliases (space separated).
  explicit TestMobile(std::string_view name, std::string_view aliases = "");

  void Respond(std::string_view format, std::span<const text::Arg> args) override;
  // To the current location's Broadcast; nothing when standing nowhere. REQUIRES: that
  // location is locked.
  void Broadcast(std::span<thing::Interface* const> omit, std::string_view format,
                 std::span<const text::Arg> args) override;

  std::vector<Message> Received() const;
  // The text of each message received, in order.
  std::vector<std::string> Texts() const;
  void Clear();
  // From now on (until called with false) Respond throws std::runtime_error instead of
  // recording: a fault injected into whatever is telling this mobile something.
  void ThrowOnRespond(bool on = true) { throwOnRespond_ = on; }

 private:
  RecordingSender inbox_;  // what Respond was given
  std::atomic<bool> throwOnRespond_{false};
};

// Plays `line` for `issuer` through the command runner the players use (inside a gtest
// fixture, write test::Run: the fixture's own Run hides it). Returns the number of
// passes (0 for an empty line, which only answers an empty message). REQUIRES: the
// issuer stands somewhere and only this thread moves it.
int Run(mobile::Mobile& issuer, std::string_view line);

// Captures the log for its lifetime. Install while no other thread logs.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each line's message: the text after "file.cpp:LINE: ", without the line end.
  std::vector<std::string> Messages() const;
  // Whether some line's message equals `message`.
  bool Has(std::string_view message) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A world for one test: loads record jars as data files are loaded, keeps every object
// alive until it is destroyed, and finds objects by ref. Runs the program's
// initialisation (kinds registered) once per process.
class World {
 public:
  World();

  // Loads the records as one data file (both passes) and keeps what they made. Returns
  // that file's ref table. Later loads do not see earlier refs, as with data files.
  const recordjar::Refs& Load(recordjar::RecordJar jar);

  // The object under `ref` in the latest load that had it, cast to T; null when there is
  // none or it is no T.
  template <class T>
  T* Get(std::string_view ref) const {
    for (auto it = loads_.rbegin(); it != loads_.rend(); ++it) {
      auto found = it->refs.find(ref);
      if (found != it->refs.end()) return dynamic_cast<T*>(found->second);
    }
    return nullptr;
  }
  location::Interface* Location(std::string_view ref) const {
    return Get<location::Interface>(ref);
  }

  // A new TestMobile owned by the world, added to `at` (locked around the add) unless
  // `at` is null.
  TestMobile* AddMobile(std::string_view name, location::Interface* at,
                        std::string_view aliases = "");

 private:
  std::deque<recordjar::Loaded> loads_;  // a deque: Load hands out references
  std::vector<std::unique_ptr<TestMobile>> mobiles_;
};

}  // namespace morvane::test
