#include "check/check.h"

#include <array>
#include <set>
#include <string_view>

#include "entities/location/basic.h"
#include "entities/location/direction.h"
#include "entities/location/start.h"
#include "entities/mobile/player/playerfile.h"
#include "entities/thing/item/item.h"
#include "state/keys.h"
#include "state/store.h"
#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/loader.h"
#include "utils/recordjar/paths.h"
#include "utils/text/unicode.h"

namespace morvane::check {

namespace {

// Log lines that mean part of the data did not load as written.
constexpr std::array<std::string_view, 7> kProblems = {
    "Error unmarshaling",   "Error retrieving", "Error parsing",        "Failed to",
    "Warning, overwriting", "Cannot add",       "Ignoring invalid pair"};

std::string field(const recordjar::Record& r, std::string_view name) {
  const auto it = r.find(name);
  return it == r.end() ? std::string() : std::string(text::Trim(it->second));
}

// Why the exit `dir`:`ref` written in a record of `refs`' file did not become the exit
// of `from` that way; empty when it did.
std::string whyDropped(const location::Basic& from, const std::string& dir, const std::string& ref,
                       const recordjar::Refs& refs) {
  const std::optional<location::Direction> d = location::DirectionByShortName(dir);
  if (!d) return "the direction must be one of N NE E SE S SW W NW U D, in upper case";
  const auto it = refs.find(ref);
  if (it == refs.end()) {
    if (refs.contains(text::ToUpper(ref))) return "refs of exits must be written in upper case";
    return "no record of this file has the ref " + ref;
  }
  auto* to = dynamic_cast<location::Interface*>(it->second);
  if (to == nullptr) return ref + " is not a location";
  if (from.Exits().Get(*d) != to) return "a later exit of the same direction replaces it";
  return "";
}

// "1 note", "2 notes".
std::string counted(std::size_t n, std::string_view what) {
  return std::to_string(n) + " " + std::string(what) + (n == 1 ? "" : "s");
}

// The keys of the items and locations kept from the `skip`-th kept object on.
void keysKept(std::size_t skip, std::set<std::string>& items, std::set<std::string>& locations) {
  std::size_t n = 0;
  recordjar::ForEachKept([&](recordjar::Unmarshaler& u) {
    if (n++ < skip) return;
    if (const auto* i = dynamic_cast<const item::Item*>(&u); i != nullptr && !i->Key().empty()) {
      items.insert(i->Key());
    } else if (const auto* b = dynamic_cast<const location::Basic*>(&u)) {
      locations.insert(state::LocationKey(b->Area(), b->Ref()));
    }
  });
}

// Reads the state file at `path` without changing it and reports every item, location
// and place it names that the data just loaded does not have. Returns the problems.
std::size_t checkState(const std::string& path, const std::set<std::string>& items,
                       const std::set<std::string>& locations, std::ostream& out) {
  const std::string lead = "State file " + path + ": ";
  state::Store store;
  state::Store::Snapshot snap;
  Error err = store.Open(path, true);
  if (!err) err = store.Check();
  if (!err) err = store.Load(snap);
  if (err) {
    out << lead << "cannot be used: " << err.String() << "\n";
    return 1;
  }
  std::size_t problems = 0;
  std::size_t carried = 0;
  for (const state::Store::HolderRow& h : snap.holders) {
    if (!items.contains(h.item)) {
      out << lead << "item " << h.item << " is no longer in the data: the server will forget it\n";
      ++problems;
    } else if (h.account.empty() && !locations.contains(h.location)) {
      out << lead << "location " << h.location << " of item " << h.item
          << " is no longer in the data: the item will lie where its data file places it\n";
      ++problems;
    }
    if (!h.account.empty()) ++carried;
  }
  for (const state::Store::PlaceRow& p : snap.places) {
    if (p.location.empty() || locations.contains(p.location)) continue;
    // The account hash's first digits name the player as the server's log does.
    out << lead << "the player of account " << p.account.substr(0, 8) << " stood in " << p.location
        << ", which is no longer in the data: it will enter at a start location\n";
    ++problems;
  }
  out << lead << counted(snap.places.size(), "player") << ", "
      << counted(snap.holders.size(), "item") << " kept (" << carried << " carried), "
      << counted(problems, "problem") << "\n";
  return problems;
}

}  // namespace

Result CheckDir(const std::string& dir, std::ostream& out, const std::string& stateFile) {
  Result result;
  std::size_t keptBefore = 0;
  recordjar::ForEachKept([&](recordjar::Unmarshaler&) { ++keptBefore; });
  bool quiet = false;  // while the checker reads fields itself
  log::SetSink([&](std::string_view line) {
    if (quiet) return;
    out << line;
    for (std::string_view p : kProblems) {
      if (line.find(p) != std::string_view::npos) ++result.problems;
    }
    if (line.find(" not found. Defaulting") != std::string_view::npos) ++result.notes;
  });

  std::size_t starts = 0;
  std::vector<std::string> dropped;
  // Every field that loading looked up; the rest of a record's fields no kind reads.
  recordjar::FieldReads reads;
  const std::string data = dir.ends_with('/') ? dir : dir + "/";
  // One file after another on this thread, which the server's parallel loading is made
  // to match line for line; the inspection then needs no lock.
  recordjar::LoadDir(
      data, 1,
      [&](const std::string& filename, recordjar::RecordJar& jar, const recordjar::Loaded& loaded) {
        ++result.files;
        result.records += jar.size();
        quiet = true;
        // A record that made no object is a problem of its own already.
        for (recordjar::Record& r : jar) {
          if (!loaded.refs.contains(field(r, "ref"))) continue;
          for (const auto& [name, value] : r) {
            if (reads.Read(r, name)) continue;
            dropped.push_back("Unread field " + name + " of " + field(r, "ref") + " in " +
                              recordjar::BaseName(filename) +
                              ": no kind reads it; is its name misspelt?");
          }
        }
        for (recordjar::Record& r : jar) {
          const auto it = loaded.refs.find(field(r, "ref"));
          if (it == loaded.refs.end()) continue;
          auto* from = dynamic_cast<location::Basic*>(it->second);
          if (from == nullptr) continue;
          if (dynamic_cast<location::Start*>(from) != nullptr) ++starts;
          for (const auto& [d, ref] : recordjar::Decoder(r).PairList("exits")) {
            const std::string why = whyDropped(*from, d, ref, loaded.refs);
            if (!why.empty()) {
              dropped.push_back("Dropped exit " + d + ":" + ref + " of " + it->first + " in " +
                                recordjar::BaseName(filename) + ": " + why);
            }
          }
        }
        quiet = false;
      });
  log::SetSink(nullptr);

  for (const std::string& line : dropped) out << line << "\n";
  result.problems += dropped.size();
  if (starts == 0) {
    out << "No start location: players cannot enter this world; give at least one location "
           "the type start\n";
    ++result.problems;
  }
  // Only a note: a world can be checked before it is given its players directory.
  if (const Error err = player::CheckPlayersDirectory(data)) {
    out << "Note: the server cannot create accounts without a writable directory " << data
        << "players/: " << err.String() << "\n";
    ++result.notes;
  }
  if (!stateFile.empty()) {
    std::set<std::string> items, locations;
    keysKept(keptBefore, items, locations);
    result.problems += checkState(stateFile, items, locations, out);
  }
  out << "Checked " << counted(result.files, "data file") << ", "
      << counted(result.records, "record") << ": " << counted(result.problems, "problem") << ", "
      << counted(result.notes, "note") << "\n";
  return result;
}

}  // namespace morvane::check
