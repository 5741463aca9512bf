#include "entities/help/help.h"

#include <algorithm>
#include <vector>

#include "utils/journal/journal.h"
#include "utils/sync/mutex.h"
#include "utils/text/unicode.h"

namespace morvane::help {

namespace {

// The pages in load order. Filled while the world loads; the mutex also covers a help
// record met in a jar loaded on a connection thread. A leaf lock: nothing is locked
// while it is held.
struct IndexList {
  sync::Mutex mutex;
  std::vector<const Topic*> list GUARDED_BY(mutex);
};

IndexList& pages() {
  static IndexList s;
  return s;
}

// The command a page is about: its first alias.
std::string verbOf(const Topic& t) {
  const std::vector<std::string> aliases = t.Aliases();
  return aliases.empty() ? std::string() : aliases.front();
}

}  // namespace

void Topic::Unmarshal(const recordjar::Decoder& d) {
  thing::Thing::Unmarshal(d);
  summary_ = d.String("summary");
  // The index is in load order: a file loading beside others joins it at its turn.
  journal::InOrder([this] {
    IndexList& s = pages();
    sync::MutexLock lock(s.mutex);
    s.list.push_back(this);
  });
}

Topic::~Topic() {
  IndexList& s = pages();
  sync::MutexLock lock(s.mutex);
  std::erase(s.list, this);
}

std::string Index(const Allowed& allowed, text::ListForm form) {
  IndexList& s = pages();
  sync::MutexLock lock(s.mutex);
  std::vector<const Topic*> shown;
  std::size_t width = 0;
  for (const Topic* t : s.list) {
    if (!allowed(verbOf(*t))) continue;
    shown.push_back(t);
    width = std::max(width, text::CodePointCount(t->Name()));
  }
  if (shown.empty()) return "[YELLOW]No help has been written for this world.";
  std::string out = "[CYAN]Commands (type HELP and a command to read more):";
  for (const Topic* t : shown) {
    out += "\n[YELLOW]";
    out += t->Name();
    if (form == text::ListForm::kOneALine) {
      out += "[WHITE] - ";
    } else {
      out.append(width + 2 - text::CodePointCount(t->Name()), ' ');
      out += "[WHITE]";
    }
    out += t->Summary();
  }
  return out;
}

std::string Page(std::string_view word, const Allowed& allowed) {
  IndexList& s = pages();
  sync::MutexLock lock(s.mutex);
  for (const Topic* t : s.list) {
    if (!t->IsAlias(word) || !allowed(verbOf(*t))) continue;
    return "[CYAN]" + t->Name() + "\n[WHITE]" + t->Description();
  }
  return "";
}

void Register() { recordjar::RegisterUnmarshaler<Topic>("help", "help::Topic"); }

}  // namespace morvane::help
