#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/negotiation.h"
#include "driver/driver.h"
#include "utils/errors/error.h"
#include "utils/restart/restart.h"
#include "utils/sender/sender.h"
#include "utils/sync/mutex.h"

namespace morvane::client::handover {

// Where a connection's dialogue stood when it was handed over; one in the login or in
// account creation is greeted again from the start.
using Stage = driver::Stage;

// One connection as it passes to the new process image: its socket, its name in the
// log, the account logged in (hashed) and where its dialogue stood, what its Telnet
// peer agreed, and the input bytes read but not yet a line.
struct Connection {
  int fd = -1;
  std::string peer;
  Stage stage = Stage::kLogin;
  std::string account;
  Negotiation::Saved telnet;
  // MCCP2 was ended for the hand-over: offer it again.
  bool compressAgain = false;
  std::string pending;
  // The output preferences the player chose or its client announced.
  sender::Preferences prefs;
  bool screenReaderSeen = false;
};

// What the old process hands to the new one.
struct Record {
  std::vector<restart::Listening> listeners;
  std::vector<Connection> connections;
  // When the hand-over began, in milliseconds of the system clock since its epoch, for
  // the new process to log how long the whole took.
  std::int64_t began = 0;
  // The sockets of connection entries Decode could not read.
  std::vector<int> unreadable;
};

// The record as text (JSON), and back. Decode fails on anything but a record of this
// version; a listener entry it cannot read is left out, and a connection entry's socket
// goes to `unreadable`.
std::string Encode(const Record& record);
Error Decode(std::string_view text, Record& out);

// The connections' side of one hand-over in progress: each connection asked to hand
// over reports here, when it has stopped, what it hands over (or that it cannot), and
// waits until the hand-over has failed; the hand-over waits until all have reported.
//
// Threading: every operation is safe from any thread. mutex_ is a leaf lock.
class Gate {
 public:
  // Begins a hand-over: forgets the last one.
  void Open() EXCLUDES(mutex_);
  // For a connection's own thread, holding no lock: reports `c` (nothing: this
  // connection is not handed over) and waits until Release. Returns at once when no
  // hand-over is open.
  void Park(std::optional<Connection> c) EXCLUDES(mutex_);
  // Waits until `n` connections have reported, at most until `deadline`; the number
  // reported.
  std::size_t WaitFor(std::size_t n, std::chrono::steady_clock::time_point deadline)
      EXCLUDES(mutex_);
  // The connections handed over so far.
  std::vector<Connection> Parked() EXCLUDES(mutex_);
  // Ends the hand-over: every parked connection goes on as before.
  void Release() EXCLUDES(mutex_);

 private:
  sync::Mutex mutex_;
  sync::CondVar reported_;
  sync::CondVar released_;
  bool open_ GUARDED_BY(mutex_) = false;
  std::uint64_t round_ GUARDED_BY(mutex_) = 0;
  std::size_t count_ GUARDED_BY(mutex_) = 0;
  std::vector<Connection> parked_ GUARDED_BY(mutex_);
};

// The one hand-over of the process.
Gate& Current();

}  // namespace morvane::client::handover
