#include "state/writer.h"

#include <algorithm>

#include "utils/log/log.h"

namespace morvane::state {

namespace {

using namespace std::chrono_literals;

// A failing disk is told to the log this often at most.
constexpr auto kLogEvery = 60s;
// A failed batch is tried again after the interval, but not sooner than this.
constexpr auto kRetryAtLeast = 1s;

// The key under which the later of two changes replaces the earlier.
std::string coalesceKey(const Change& c) {
  switch (c.kind) {
    case Change::Kind::kHolder:
    case Change::Kind::kForget:
      return "i" + c.item;
    case Change::Kind::kPlace:
      return "p" + c.account;
    case Change::Kind::kPreference:
      break;
  }
  std::string key = "f" + c.account;
  key += '\0';
  key += c.name;
  return key;
}

}  // namespace

Writer::Writer(Store& store, std::string path, std::chrono::nanoseconds interval)
    : store_(store),
      path_(std::move(path)),
      interval_(std::chrono::duration_cast<Clock::duration>(interval)) {}

Writer::~Writer() { (void)Stop(); }

void Writer::Start() {
  {
    sync::MutexLock lock(mutex_);
    if (running_) return;
    running_ = true;
    stop_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void Writer::Push(std::vector<Change> changes) {
  if (changes.empty()) return;
  bool first = false;
  {
    sync::MutexLock lock(mutex_);
    first = queue_.empty();
    if (first) {
      queuedSince_ = Clock::now();
      queue_ = std::move(changes);
    } else {
      queue_.insert(queue_.end(), std::make_move_iterator(changes.begin()),
                    std::make_move_iterator(changes.end()));
    }
    ++pushed_;
  }
  // The first change of a batch sets the writer's deadline; later ones find it set.
  if (first) wake_.NotifyOne();
}

void Writer::Push(Change change) {
  std::vector<Change> one;
  one.push_back(std::move(change));
  Push(std::move(one));
}

Error Writer::Sync() {
  sync::MutexLock lock(mutex_);
  if (!running_) return Error("the state writer is not running");
  const std::uint64_t ticket = pushed_;
  const std::uint64_t failuresBefore = failedRounds_;
  if (written_ >= ticket) return Error();
  urgent_ = std::max(urgent_, ticket);
  wake_.NotifyAll();
  while (written_ < ticket && failedRounds_ == failuresBefore && running_) {
    committed_.Wait(mutex_);
  }
  if (written_ >= ticket) return Error();
  return Error("the state store could not be written; the changes stay queued");
}

Error Writer::Stop() {
  Error err = Sync();
  {
    sync::MutexLock lock(mutex_);
    if (!running_) return Error();
    stop_ = true;
  }
  wake_.NotifyAll();
  if (thread_.joinable()) thread_.join();
  if (err.ok()) {
    sync::MutexLock lock(mutex_);
    // What came in between the sync and the end has been committed by the last round.
    if (written_ < pushed_) err = Error("the state store could not be written");
  }
  return err;
}

Writer::Figures Writer::Counts() const {
  sync::MutexLock lock(mutex_);
  return figures_;
}

void Writer::merge(std::vector<Change>& changes) {
  for (Change& c : changes) {
    std::string key = coalesceKey(c);
    auto [it, fresh] = pending_.try_emplace(std::move(key));
    if (fresh || it->second.seq < c.seq) it->second = std::move(c);
  }
}

bool Writer::commit() {
  if (pending_.empty()) return true;
  Error err;
  if (!store_.IsOpen()) err = store_.Open(path_);
  if (!err) {
    std::vector<Change> batch;
    batch.reserve(pending_.size());
    for (auto& [key, c] : pending_) batch.push_back(c);
    // In the order the changes happened: the file then reads like the game went.
    std::sort(batch.begin(), batch.end(),
              [](const Change& a, const Change& b) { return a.seq < b.seq; });
    err = store_.Apply(batch);
  }
  const Clock::time_point now = Clock::now();
  if (err) {
    // Whatever went wrong, the next try starts from a fresh connection.
    store_.Close();
    if (!failing_ || now - lastLogged_ >= kLogEvery) {
      MLOG("State store: cannot write %d changes to %s: %s; trying again", pending_.size(), path_,
           err);
      lastLogged_ = now;
    }
    failing_ = true;
    return false;
  }
  if (failing_) {
    MLOG("State store: writing to %s again", path_);
    failing_ = false;
  }
  {
    sync::MutexLock lock(mutex_);
    figures_.changes += pending_.size();
    ++figures_.batches;
    figures_.maxLag = std::max(figures_.maxLag, now - pendingSince_);
  }
  pending_.clear();
  return true;
}

void Writer::run() {
  Clock::time_point lastTry{};
  while (true) {
    std::vector<Change> taken;
    std::uint64_t upTo = 0;
    bool stopping = false;
    Clock::time_point since{};
    {
      sync::MutexLock lock(mutex_);
      while (true) {
        stopping = stop_;
        const bool urgent = urgent_ > written_;
        if (stopping || urgent) break;
        const Clock::time_point now = Clock::now();
        Clock::time_point due = Clock::time_point::max();
        if (!queue_.empty()) due = queuedSince_ + interval_;
        if (!pending_.empty()) {
          due = std::min(due, lastTry + std::max(interval_, Clock::duration(kRetryAtLeast)));
        }
        if (now >= due) break;
        if (due == Clock::time_point::max()) {
          wake_.Wait(mutex_);
        } else {
          wake_.WaitUntil(mutex_, due);
        }
      }
      taken.swap(queue_);
      since = queuedSince_;
      upTo = pushed_;
    }
    if (pending_.empty()) pendingSince_ = since;
    merge(taken);
    lastTry = Clock::now();
    const bool ok = commit();
    {
      sync::MutexLock lock(mutex_);
      if (ok) {
        written_ = upTo;
      } else {
        ++failedRounds_;
        ++figures_.failures;
        // The failed round answers the syncs that asked for it; the changes wait for the
        // retry pace, or for the next sync, rather than being tried again at once.
        urgent_ = written_;
      }
      if (stopping) running_ = false;
    }
    committed_.NotifyAll();
    if (stopping) return;
  }
}

}  // namespace morvane::state
