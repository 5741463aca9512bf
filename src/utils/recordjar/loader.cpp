#include "utils/recordjar/loader.h"

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <thread>

#include "utils/journal/journal.h"
#include "utils/log/log.h"
#include "utils/profile/profile.h"
#include "utils/recordjar/paths.h"
#include "utils/recordjar/recordjar.h"
#include "utils/sync/mutex.h"

namespace morvane::recordjar {

namespace {

// Every object made by a loaded file. Guarded by mutex_; player logins load jars on
// connection threads. Allocated once and never freed: world objects must outlive every
// thread that can reach them, including at exit.
struct Store {
  sync::Mutex mutex_;
  std::vector<std::unique_ptr<Unmarshaler>> objects_ GUARDED_BY(mutex_);
};

Store& store() {
  static Store* s = new Store;
  return *s;
}

// The names in `dir` that end in `suffix`, sorted by bytes. A directory that does not
// exist holds nothing.
Error listMatching(const std::string& dir, std::string_view suffix,
                   std::vector<std::string>& names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return Error();
    return Error::FromErrno(errno, "open " + dir);
  }
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != ".." && name.ends_with(suffix)) names.emplace_back(name);
  }
  const int readErr = errno;
  ::closedir(d);
  if (readErr != 0) {
    names.clear();
    return Error::FromErrno(readErr, "read " + dir);
  }
  std::sort(names.begin(), names.end());
  return Error();
}

// One entry of the data directory: a data file loaded, or the settings file skipped.
void loadEntry(const std::string& base, const std::string& name, const Inspector& inspect) {
  if (name == kConfigName) {
    MLOG("Ignoring configuration file: %s", name);
    return;
  }
  LoadFile(JoinPath(base, name), inspect);
}

// One entry loaded on a worker: what it logged and its effects on process-wide state,
// held back until its turn, and whatever escaped it.
struct Piece {
  log::Capture log;
  journal::Journal effects;
  std::exception_ptr failure;
  bool done = false;  // guarded by Pool::mutex_
};

// Loads the entries of one directory on worker threads, several at once, and gives out
// each entry's log and effects on the thread that runs it, in name order.
//
// Threading: Run and the destructor on the thread that made the pool; the workers take
// entries under mutex_ and fill only their own pieces.
class Pool {
 public:
  Pool(const std::string& base, const std::vector<std::string>& names, unsigned workers,
       const Inspector& inspect)
      : base_(base),
        names_(names),
        inspect_(inspect),
        // Entries run at most this far ahead of the one given out last, so that the held
        // back logs and parsed records of a large world stay a few files' worth.
        window_(2 * std::size_t{workers}),
        pieces_(names.size()) {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }

  ~Pool() {
    {
      sync::MutexLock lock(mutex_);
      stop_ = true;
    }
    changed_.NotifyAll();
    for (std::thread& t : threads_) t.join();
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Gives out every entry in order as soon as it is loaded: its log lines, then its
  // effects. What escaped an entry is thrown again at its turn, as it would have been
  // loading one entry after another, and its effects are dropped with its objects; the
  // later entries are then not given out.
  void Run() {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      Piece& p = pieces_[i];
      {
        sync::MutexLock lock(mutex_);
        while (!p.done) changed_.Wait(mutex_);
      }
      p.log.Release();
      // A failed entry's objects are gone: its effects, which refer to them, are dropped.
      if (p.failure) std::rethrow_exception(p.failure);
      p.effects.Replay();
      {
        sync::MutexLock lock(mutex_);
        ++given_;
      }
      changed_.NotifyAll();
    }
  }

 private:
  void work() {
    while (true) {
      std::size_t i = 0;
      {
        sync::MutexLock lock(mutex_);
        while (!stop_ && next_ < pieces_.size() && next_ >= given_ + window_) changed_.Wait(mutex_);
        if (stop_ || next_ >= pieces_.size()) return;
        i = next_++;
      }
      Piece& p = pieces_[i];
      {
        log::Capture::Scope holdLog(p.log);
        journal::Journal::Scope holdEffects(p.effects);
        try {
          loadEntry(base_, names_[i], inspect_);
        } catch (...) {
          p.failure = std::current_exception();
        }
      }
      {
        sync::MutexLock lock(mutex_);
        p.done = true;
      }
      changed_.NotifyAll();
    }
  }

  // Set at construction, read-only after.
  const std::string& base_;
  const std::vector<std::string>& names_;
  const Inspector& inspect_;
  const std::size_t window_;

  sync::Mutex mutex_;  // a leaf: guards the fields below and each piece's done
  sync::CondVar changed_;
  std::size_t next_ GUARDED_BY(mutex_) = 0;   // the next entry to load
  std::size_t given_ GUARDED_BY(mutex_) = 0;  // entries given out
  bool stop_ GUARDED_BY(mutex_) = false;
  std::vector<Piece> pieces_;

  std::vector<std::thread> threads_;
};

}  // namespace

unsigned DefaultWorkers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void Keep(std::vector<std::unique_ptr<Unmarshaler>>&& objects) {
  Store& s = store();
  sync::MutexLock lock(s.mutex_);
  for (auto& o : objects) {
    if (o != nullptr) s.objects_.push_back(std::move(o));
  }
  objects.clear();
}

void ForEachKept(const std::function<void(Unmarshaler&)>& visit) {
  Store& s = store();
  sync::MutexLock lock(s.mutex_);
  for (const auto& o : s.objects_) visit(*o);
}

void LoadDir(std::string_view dir) { LoadDir(dir, DefaultWorkers()); }

void LoadDir(std::string_view dir, unsigned workers, const Inspector& inspect) {
  // The pattern dir/*.mrj, cleaned; its directory part is taken literally.
  const std::string pattern = JoinPath(dir, "*.mrj");
  const std::string base = DirName(pattern);
  std::vector<std::string> names;
  if (const Error err = listMatching(base, ".mrj", names)) {
    MLOG("Failed to find data files: %s", err);
    return;
  }
  MLOG("Processing data files: %d found", names.size());
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, names.size()));
  if (workers <= 1) {
    for (const std::string& name : names) {
      // Held back until the entry has loaded whole, as on the pool: an entry that throws
      // takes its effects with it.
      journal::Journal effects;
      {
        journal::Journal::Scope hold(effects);
        loadEntry(base, name, inspect);
      }
      effects.Replay();
    }
  } else {
    Pool(base, names, workers, inspect).Run();
  }
  // The parsed records are gone: give their pages back.
  profile::ReleaseFreeMemory();
}

void LoadFile(const std::string& filename, const Inspector& inspect) {
  InputFile file;
  if (const Error err = file.Open(filename)) {
    MLOG("Failed to open data file: %s", err);
    return;
  }
  MLOG("Loading data file: %s", BaseName(filename));
  ReadResult read = Read(file);
  if (read.err) {
    MLOG("Failed to load data file: %s", read.err);
    return;
  }
  std::string name = BaseName(filename);
  if (name.ends_with(".mrj")) name.resize(name.size() - 4);
  Loaded loaded = UnmarshalJar(read.jar, name);
  if (inspect) inspect(filename, read.jar, loaded);
  Keep(std::move(loaded.objects));
}

}  // namespace morvane::recordjar
