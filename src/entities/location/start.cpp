#include "entities/location/start.h"

#include <vector>

#include "utils/journal/journal.h"
#include "utils/random/random.h"
#include "utils/sync/mutex.h"

namespace morvane::location {

namespace {

// The start locations in load order. Filled while the world loads; the mutex also
// covers a start record met later in a jar loaded on a connection thread. A leaf lock:
// nothing is locked while it is held.
struct StartList {
  sync::Mutex mutex;
  std::vector<Start*> list GUARDED_BY(mutex);
};

StartList& starts() {
  static StartList s;
  return s;
}

}  // namespace

void Start::Unmarshal(const recordjar::Decoder& d) {
  Basic::Unmarshal(d);
  // The list is in load order: a file loading beside others joins it at its turn.
  journal::InOrder([this] {
    StartList& s = starts();
    sync::MutexLock lock(s.mutex);
    s.list.push_back(this);
  });
}

Start::~Start() {
  StartList& s = starts();
  sync::MutexLock lock(s.mutex);
  std::erase(s.list, this);
}

std::vector<Start*> Starts() {
  StartList& s = starts();
  sync::MutexLock lock(s.mutex);
  return s.list;
}

Interface* GetStart() {
  StartList& s = starts();
  sync::MutexLock lock(s.mutex);
  if (s.list.empty()) return nullptr;
  return s.list[random::Below(s.list.size())];
}

}  // namespace morvane::location
