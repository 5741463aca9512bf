#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/command/command.h"

namespace morvane::command {

// Who may use a verb.
enum class Use : std::uint8_t {
  kEveryone,
  // Only the staff named in the settings; for everybody else the verb is unknown.
  kStaff,
  // Everybody, unless the settings keep the profiling commands to staff.
  kProfiling,
  // Everybody, while the settings turn the player options on (Player.Options); unknown
  // otherwise.
  kOptions,
  // Everybody, while the settings turn talk beyond the room on (Game.Talk); unknown
  // otherwise.
  kTalk,
  // Everybody, while the settings turn help on (Game.Help); unknown otherwise.
  kHelp,
};

// What a verb is, apart from the code that answers it: one view for every table.
struct VerbInfo {
  // The words that run it, upper case, matched exactly against a command's verb.
  std::span<const std::string> words;
  Use use = Use::kEveryone;
  // The word HELP finds its page by.
  std::string_view help;
  // Whether a client that takes room data is sent it after the command ran.
  bool roomData = false;
  // Whether the verb only reads what stands where the issuer is (it may tell the room
  // something): such a command holds the shared side of its location's lock, beside
  // other readers (command::Access::kShared).
  bool reads = false;
};

// The verbs one kind of handler answers: one entry per command, with its words, the
// function that runs it and what the rest of the server needs to know about it (rights,
// help, room data). A handler's Process finds the entry of a command's verb and runs it.
//
// Threading: built once, on first use (a function-local static of its owner), and
// read-only after: safe to read from any thread.
template <class Self>
class Verbs {
 public:
  using Run = std::function<bool(Self&, Command&)>;
  struct Entry {
    std::vector<std::string> words{};
    Run run{};
    Use use = Use::kEveryone;
    // Empty: the first word.
    std::string help{};
    bool roomData = false;
    // Only reads (see VerbInfo::reads). Set it only when the handler changes nothing but
    // the messages of the command.
    bool reads = false;
  };

  // The entries of several families (one source file's verbs each), in order.
  explicit Verbs(std::initializer_list<std::vector<Entry>> families) {
    for (const std::vector<Entry>& family : families) {
      for (const Entry& e : family) {
        entries_.push_back(e);
        if (entries_.back().help.empty()) entries_.back().help = e.words.front();
      }
    }
  }

  // The entry with `word` among its words, or null.
  const Entry* Find(std::string_view word) const {
    for (const Entry& e : entries_) {
      for (const std::string& w : e.words) {
        if (w == word) return &e;
      }
    }
    return nullptr;
  }

  // Runs the entry of the command's verb: its result, or false for a verb not here.
  bool Dispatch(Self& self, Command& cmd) const {
    const Entry* e = Find(cmd.Verb());
    return e != nullptr && e->run(self, cmd);
  }

  std::span<const Entry> Entries() const { return entries_; }

  static VerbInfo Info(const Entry& e) {
    return VerbInfo{e.words, e.use, e.help, e.roomData, e.reads};
  }

 private:
  std::vector<Entry> entries_;
};

// Every verb of a set of tables: what dispatch does not need but rights, help and room
// data do. Built once from the tables, in the order their handlers are offered a
// command; the first table that holds a word decides what it is.
//
// Threading: read-only after construction.
class Catalogue {
 public:
  template <class... Self>
  explicit Catalogue(const Verbs<Self>&... tables) {
    (add(tables), ...);
  }

  // The verb that `word` runs, or null for a word no table holds.
  const VerbInfo* Find(std::string_view word) const {
    for (const VerbInfo& v : verbs_) {
      for (const std::string& w : v.words) {
        if (w == word) return &v;
      }
    }
    return nullptr;
  }

  std::span<const VerbInfo> All() const { return verbs_; }

  // How a command with the verb `word` holds its lock set: on the shared side when every
  // table that holds the word marks it as only reading, wholly otherwise (and for a word
  // no table holds).
  Access AccessOf(std::string_view word) const {
    bool found = false;
    for (const VerbInfo& v : verbs_) {
      for (const std::string& w : v.words) {
        if (w != word) continue;
        if (!v.reads) return Access::kExclusive;
        found = true;
      }
    }
    return found ? Access::kShared : Access::kExclusive;
  }

 private:
  template <class Self>
  void add(const Verbs<Self>& table) {
    for (const auto& e : table.Entries()) verbs_.push_back(Verbs<Self>::Info(e));
  }

  std::vector<VerbInfo> verbs_;
};

}  // namespace morvane::command
