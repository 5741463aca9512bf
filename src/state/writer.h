#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "state/change.h"
#include "state/store.h"
#include "utils/errors/error.h"
#include "utils/sync/mutex.h"

namespace morvane::state {

// The single thread that writes to the store. Other threads hand it changes (Push),
// which costs them a leaf lock and a vector append; it commits what has gathered in one
// transaction at most `interval` after the first change of a batch, keeping only the
// latest change of each item, place and preference. A commit that fails (a full or
// failing disk) is logged at most once a minute, its changes are kept, and the store is
// opened again and the batch retried every interval (at least every second) until it
// goes through; the game goes on meanwhile.
//
// Threading: Push is safe from any thread and takes only the writer's own leaf lock, so
// it may run under a world lock; Sync and Stop wait for the disk and must not. Start,
// Stop and the destructor on one thread (start-up and shutdown).
class Writer {
 public:
  using Clock = std::chrono::steady_clock;

  // The writer of `store`, open on `path`; from Start on only the writer's thread uses
  // the store.
  Writer(Store& store, std::string path, std::chrono::nanoseconds interval);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Start();
  // Queues changes for the next batch.
  void Push(std::vector<Change> changes) EXCLUDES(mutex_);
  void Push(Change change) EXCLUDES(mutex_);
  // Commits at once everything pushed before the call and waits until it is on disk, or
  // until that commit failed (the error is returned and the changes stay queued for the
  // next try). REQUIRES: no world lock held by the calling thread.
  Error Sync() EXCLUDES(mutex_);
  // Sync, then ends the thread. Pushes after Stop are kept in memory only.
  Error Stop() EXCLUDES(mutex_);

  // What the writer has done, for the log at the end and for measurements.
  struct Figures {
    std::uint64_t changes = 0;  // changes committed (after coalescing)
    std::uint64_t batches = 0;  // transactions committed
    std::uint64_t failures = 0;
    Clock::duration maxLag{};  // longest a change waited from Push to its commit
  };
  Figures Counts() const EXCLUDES(mutex_);

 private:
  void run() EXCLUDES(mutex_);
  // Commits pending_; false on failure. Only on the writer's thread.
  bool commit();
  // Folds `changes` into pending_, the later of two changes of one thing winning.
  void merge(std::vector<Change>& changes);

  // Set at construction, read-only after.
  Store& store_;
  const std::string path_;
  const Clock::duration interval_;

  // The writer thread's own.
  std::unordered_map<std::string, Change> pending_;
  Clock::time_point pendingSince_{};
  Clock::time_point lastLogged_{};
  bool failing_ = false;

  mutable sync::Mutex mutex_;  // a leaf: nothing is locked while it is held
  sync::CondVar wake_;         // the writer: work, a sync or the end
  sync::CondVar committed_;    // waiting syncs: a round ended
  std::vector<Change> queue_ GUARDED_BY(mutex_);
  Clock::time_point queuedSince_ GUARDED_BY(mutex_){};
  std::uint64_t pushed_ GUARDED_BY(mutex_) = 0;   // pushes so far
  std::uint64_t written_ GUARDED_BY(mutex_) = 0;  // pushes committed
  std::uint64_t failedRounds_ GUARDED_BY(mutex_) = 0;
  std::uint64_t urgent_ GUARDED_BY(mutex_) = 0;  // pushes a sync waits for
  bool stop_ GUARDED_BY(mutex_) = false;
  bool running_ GUARDED_BY(mutex_) = false;
  Figures figures_ GUARDED_BY(mutex_);

  std::thread thread_;
};

}  // namespace morvane::state
