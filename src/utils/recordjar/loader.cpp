#include "utils/recordjar/loader.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "utils/log/log.h"
#include "utils/recordjar/paths.h"
#include "utils/recordjar/recordjar.h"

namespace morvane::recordjar {

namespace {

// Every object made by a loaded file. Guarded by mutex_; player logins load jars on
// connection threads. Allocated once and never freed: world objects must outlive every
// thread that can reach them, including at exit.
struct Store {
  std::mutex mutex_;
  std::vector<std::unique_ptr<Unmarshaler>> objects_;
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

}  // namespace

void Keep(std::vector<std::unique_ptr<Unmarshaler>>&& objects) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex_);
  for (auto& o : objects) {
    if (o != nullptr) s.objects_.push_back(std::move(o));
  }
  objects.clear();
}

void LoadDir(std::string_view dir) {
  // The pattern dir/*.mrj, cleaned; its directory part is taken literally.
  const std::string pattern = JoinPath(dir, "*.mrj");
  const std::string base = DirName(pattern);
  std::vector<std::string> names;
  if (const Error err = listMatching(base, ".mrj", names)) {
    MLOG("Failed to find data files: %s", err);
    return;
  }
  MLOG("Processing data files: %d found", names.size());
  for (const std::string& name : names) {
    if (name == kConfigName) {
      MLOG("Ignoring configuration file: %s", name);
      continue;
    }
    LoadFile(JoinPath(base, name));
  }
}

void LoadFile(const std::string& filename) {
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
  Loaded loaded = UnmarshalJar(read.jar);
  Keep(std::move(loaded.objects));
}

}  // namespace morvane::recordjar
