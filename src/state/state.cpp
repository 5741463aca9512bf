#include "state/state.h"

#include <atomic>
#include <memory>
#include <utility>

#include "state/ledger.h"
#include "state/preferences.h"
#include "state/writer.h"
#include "utils/log/log.h"

namespace morvane::state {

namespace {

// Set up by Open and closed by Close, both on the entry point's thread; between them
// only read (the writer guards itself). Never freed: see Close.
struct Opened {
  std::string path;
  Store store;
  std::unique_ptr<Writer> writer;
  std::vector<Store::HolderRow> holders;
};

Opened*& current() {
  static Opened* o = nullptr;
  return o;
}

// The open store for other threads: null while none is open.
std::atomic<Opened*>& published() {
  static std::atomic<Opened*> p{nullptr};
  return p;
}

Opened* live() { return published().load(std::memory_order_acquire); }

const std::string& noPath() {
  static const std::string empty;
  return empty;
}

}  // namespace

bool Enabled() { return live() != nullptr; }

const std::string& Path() { return current() == nullptr ? noPath() : current()->path; }

Error Open(const std::string& path, std::chrono::nanoseconds interval) {
  Close();
  const auto began = std::chrono::steady_clock::now();
  auto o = std::make_unique<Opened>();
  o->path = path;
  if (Error err = o->store.Open(path)) return err;
  Store::Snapshot snap;
  if (Error err = o->store.Load(snap)) return Error("read " + path + ": " + err.String());
  for (Store::PreferenceRow& p : snap.preferences) {
    CachePreference(std::move(p.account), std::move(p.name), std::move(p.value));
  }
  for (Store::PlaceRow& p : snap.places) {
    if (!p.location.empty()) Ledger::SetPlace(p.account, std::move(p.location));
  }
  SequenceAbove(snap.lastSeq);
  MLOG(
      "State store: %s (schema version %d): %d players, %d items moved, %d preferences, read in "
      "%dms",
      path, o->store.Version(), snap.places.size(), snap.holders.size(), snap.preferences.size(),
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                            began)
          .count());
  o->holders = std::move(snap.holders);
  o->writer = std::make_unique<Writer>(o->store, path, interval);
  o->writer->Start();
  current() = o.release();
  published().store(current(), std::memory_order_release);
  return Error();
}

void Publish(std::vector<Change> changes) {
  if (changes.empty()) return;
  if (Opened* o = live()) o->writer->Push(std::move(changes));
}

void Publish(Change change) {
  if (Opened* o = live()) o->writer->Push(std::move(change));
}

Error Sync() {
  if (Opened* o = live()) return o->writer->Sync();
  return Error();
}

void Close() {
  Opened* o = current();
  if (o == nullptr) return;
  published().store(nullptr, std::memory_order_release);
  const Error err = o->writer->Stop();
  const Writer::Figures f = o->writer->Counts();
  if (err) {
    MLOG("State store: %s: %s", o->path, err);
  }
  MLOG("State store closed: %d changes in %d commits, longest wait %dms", f.changes, f.batches,
       std::chrono::duration_cast<std::chrono::milliseconds>(f.maxLag).count());
  o->store.Close();
  // A connection thread that outlived the end may still hand in a change: the writer
  // stays to take it, in memory only, for the rest of the process.
  static auto* retired = new std::vector<Opened*>;
  retired->push_back(o);
  current() = nullptr;
}

std::vector<Store::HolderRow> TakeHolders() {
  if (current() == nullptr) return {};
  return std::exchange(current()->holders, {});
}

Figures Counts() {
  Opened* o = live();
  if (o == nullptr) return {};
  const Writer::Figures f = o->writer->Counts();
  return Figures{f.changes, f.batches, f.failures,
                 std::chrono::duration_cast<std::chrono::nanoseconds>(f.maxLag)};
}

}  // namespace morvane::state
