// Fuzzes command parsing and the lock set of a command.
//
// Input: the line, up to the first NUL byte; each byte after it adds a locker with that
// byte as its identifier (0 adds no locker), and after every eighth locker the command is
// given the line again, which must keep the lock set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "utils/command/command.h"
#include "utils/text/unicode.h"
#include "utils/uid/uid.h"

namespace {

using namespace morvane;

class FakeLocker : public uid::UIDLocker {
 public:
  explicit FakeLocker(std::uint64_t id) : id_(id) {}
  bool IsAlso(const uid::Interface& other) const override { return id_.IsAlso(other); }
  uid::UID UniqueId() const override { return id_; }
  void Lock() override {}
  void Unlock() override {}

 private:
  uid::UID id_;
};

// The line with every white-space character taken out: what the words must add up to.
std::string withoutWhiteSpace(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t len = 0;
    const char32_t cp = text::DecodeRune(line.substr(i), len);
    if (!text::IsWhiteSpace(cp)) out.append(line.substr(i, len));
    i += len;
  }
  return out;
}

bool hasWhiteSpace(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size()) {
    std::size_t len = 0;
    if (text::IsWhiteSpace(text::DecodeRune(word.substr(i), len))) return true;
    i += len;
  }
  return false;
}

void checkParsed(const command::Command& cmd, std::string_view line) {
  const auto& input = cmd.Input();
  std::string joined;
  for (const std::string& w : input) {
    FUZZ_CHECK(!w.empty());
    FUZZ_CHECK(!hasWhiteSpace(w));
    joined += w;
  }
  FUZZ_CHECK(joined == withoutWhiteSpace(line));

  if (input.empty()) {
    FUZZ_CHECK(cmd.Verb().empty());
    FUZZ_CHECK(cmd.Nouns().empty());
    FUZZ_CHECK(cmd.Target().empty());
    return;
  }
  // Splitting the upper-cased line gives the upper-cased words, one for one.
  FUZZ_CHECK(cmd.Verb() == text::ToUpper(input[0]));
  FUZZ_CHECK(cmd.Nouns().size() == input.size() - 1);
  for (std::size_t k = 0; k < cmd.Nouns().size(); ++k) {
    FUZZ_CHECK(cmd.Nouns()[k] == text::ToUpper(input[k + 1]));
  }
  FUZZ_CHECK(cmd.Target() == (input.size() >= 2 ? cmd.Nouns()[0] : std::string()));
}

void checkLocks(const command::Command& cmd, const std::set<std::uint64_t>& added) {
  const auto& locks = cmd.Locks();
  FUZZ_CHECK(locks.size() == added.size());
  for (std::size_t k = 0; k < locks.size(); ++k) {
    FUZZ_CHECK(added.count(locks[k]->UniqueId().Value()) == 1);
    if (k > 0) FUZZ_CHECK(locks[k - 1]->UniqueId() > locks[k]->UniqueId());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = in.find('\0');
  const std::string_view line = in.substr(0, nul);
  const std::string_view ids = nul == std::string_view::npos ? "" : in.substr(nul + 1);

  command::Command cmd(nullptr, line);
  checkParsed(cmd, line);
  FUZZ_CHECK(!cmd.LocksModified());

  // One locker object per identifier, as world objects are; some are added twice.
  std::vector<std::unique_ptr<FakeLocker>> lockers(256);
  std::set<std::uint64_t> added;
  std::size_t n = 0;
  for (char c : ids) {
    const auto id = static_cast<unsigned char>(c);
    if (id == 0) {
      cmd.AddLock(nullptr);
      FUZZ_CHECK(!cmd.LocksModified());
    } else {
      if (!lockers[id]) lockers[id] = std::make_unique<FakeLocker>(id);
      const bool fresh = added.insert(id).second;
      FUZZ_CHECK(cmd.CanLock(*lockers[id]) == !fresh);
      cmd.AddLock(lockers[id].get());
      FUZZ_CHECK(cmd.LocksModified() == fresh);
      FUZZ_CHECK(!cmd.LocksModified());
      FUZZ_CHECK(cmd.CanLock(*lockers[id]));
    }
    if (++n % 8 == 0) {
      checkLocks(cmd, added);
      cmd.New(line);
      checkParsed(cmd, line);
      checkLocks(cmd, added);
    }
  }
  checkLocks(cmd, added);
  return 0;
}
