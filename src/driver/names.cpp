/*
 * Decides whether a character name is acceptable by its look and keeps a shared index of looks
 * already in use. CheckName judges one name by itself, while NameIndex compares it with others
 * through confusable skeletons, strings that come out equal for names that look alike. LoadNames
 * fills the index from the player files, after which Claim and Release keep it in step. Skeletons
 * are computed before the index's mutex is taken, so the lock covers only the set and the counter.
 */
#include "driver/names.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "entities/mobile/player/playerfile.h"
#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"

namespace morvane::driver {

namespace {

struct SpoofCheckerClose {
  void operator()(USpoofChecker* sc) const { uspoof_close(sc); }
};
using SpoofChecker = std::unique_ptr<USpoofChecker, SpoofCheckerClose>;

// The one checker, configured once; checking and skeletons are safe from several threads
// on one configured checker. Null when the library cannot make one: then nothing is
// refused for its look.
const USpoofChecker* checker() {
  // Built by the first caller and kept for the life of the process. A failed setup is kept as
  // well, so it is not retried.
  static const SpoofChecker sc = [] {
    UErrorCode status = U_ZERO_ERROR;
    SpoofChecker made(uspoof_open(&status));
    if (U_FAILURE(status)) return SpoofChecker();
    uspoof_setChecks(made.get(), USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE, &status);
    uspoof_setRestrictionLevel(made.get(), USPOOF_MODERATELY_RESTRICTIVE);
    if (U_FAILURE(status)) {
      MLOG("Error setting up the name checker: %s", u_errorName(status));
      return SpoofChecker();
    }
    return made;
  }();
  return sc.get();
}

// Scans for code points such as U+200D, the zero width joiner, that normally draw nothing. U8_NEXT
// advances i itself and yields a negative c for ill-formed bytes, which are passed over.
bool hasDefaultIgnorable(std::string_view name) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
  }
  return false;
}

// The confusable skeleton of `text` as it stands; the text itself when the library
// cannot make one.
std::string skeleton(const icu::UnicodeString& text) {
  std::string out;
  const USpoofChecker* sc = checker();
  // With the plain text as fallback, names still collide when their text is equal.
  if (sc == nullptr) return text.toUTF8String(out);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString skeleton;
  uspoof_getSkeletonUnicodeString(sc, 0, text, skeleton, &status);
  if (U_FAILURE(status)) return text.toUTF8String(out);
  return skeleton.toUTF8String(out);
}

// Whether `name` is written in one script other than Latin and yet looks wholly Latin:
// its confusable skeleton is plain Latin letters. Such a name passes for a Latin one,
// whichever Latin names exist now or later (ICU's skeleton of a Cyrillic palochka is an
// "i", so a comparison of skeletons alone would let a Cyrillic "Рӏаааа" stand beside a
// Latin "Plaaaa").
bool wholeScriptLatin(std::string_view name) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  UScriptCode script = USCRIPT_INVALID_CODE;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode sc = uscript_getScript(c, &status);
    if (U_FAILURE(status)) return false;
    // Hyphens and combining accents, for example, belong to no single script, so they neither set
    // nor contradict the name's script.
    if (sc == USCRIPT_COMMON || sc == USCRIPT_INHERITED) continue;
    if (script != USCRIPT_INVALID_CODE && sc != script) return false;
    script = sc;
  }
  if (script == USCRIPT_INVALID_CODE || script == USCRIPT_LATIN) return false;
  const icu::UnicodeString typed = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  const std::string look = skeleton(typed);
  // An empty skeleton would otherwise fall through the loop below and count as Latin.
  if (look.empty()) return false;
  // Cyrillic "сора" becomes "copa" and is reported; a letter with no Latin double, such as "ж",
  // clears the name.
  for (const char ch : look) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) return false;
  }
  return true;
}

}  // namespace

// The first fault found is returned. The scan for invisible characters needs no checker, so it
// applies even when setup failed; a failed library check accepts the name. wholeScriptLatin comes
// last, as the restriction level deals with mixed scripts.
NameFault CheckName(std::string_view name) {
  if (hasDefaultIgnorable(name)) return NameFault::kInvisible;
  const USpoofChecker* sc = checker();
  if (sc == nullptr) return NameFault::kNone;
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t result =
      uspoof_checkUTF8(sc, name.data(), static_cast<std::int32_t>(name.size()), nullptr, &status);
  if (U_FAILURE(status)) return NameFault::kNone;
  if (result & USPOOF_INVISIBLE) return NameFault::kInvisible;
  if (result & USPOOF_RESTRICTION_LEVEL) return NameFault::kMixedScripts;
  if (wholeScriptLatin(name)) return NameFault::kWholeScript;
  return NameFault::kNone;
}

std::string NameSkeleton(std::string_view name) {
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // Skeletons are case-sensitive, so folding first is what makes "ANNA" and "Anna" equal.
  folded.foldCase();
  return skeleton(folded);
}

std::vector<std::string> NameIndex::looks(std::string_view name) {
  const icu::UnicodeString typed = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  std::vector<std::string> out{NameSkeleton(name), skeleton(typed)};
  if (out[0] == out[1]) out.pop_back();
  return out;
}

// Callers hold mutex_. One shared skeleton is enough for a match.
bool NameIndex::taken(const std::vector<std::string>& looks) const {
  for (const std::string& s : looks) {
    if (skeletons_.contains(s)) return true;
  }
  return false;
}

// Adds without testing for a clash. names_ counts names, not skeletons, since one name may store
// two.
void NameIndex::Add(std::string_view name) {
  std::vector<std::string> add = looks(name);
  sync::MutexLock lock(mutex_);
  for (std::string& s : add) skeletons_.insert(std::move(s));
  ++names_;
}

// The answer can be outdated once the lock is released; use Claim to reserve a name.
bool NameIndex::LooksTaken(std::string_view name) const {
  const std::vector<std::string> look = looks(name);
  sync::MutexLock lock(mutex_);
  return taken(look);
}

// Test and insertion share one lock, so of two connections claiming lookalikes at once only one
// succeeds. A refused claim changes nothing.
bool NameIndex::Claim(std::string_view name) {
  std::vector<std::string> add = looks(name);
  sync::MutexLock lock(mutex_);
  if (taken(add)) return false;
  for (std::string& s : add) skeletons_.insert(std::move(s));
  ++names_;
  return true;
}

// Pass the spelling that was added: releasing "ivan" for "Ivan" would leave "lvan" behind. Each
// call must match an earlier Add or Claim, as the count drops unconditionally.
void NameIndex::Release(std::string_view name) {
  const std::vector<std::string> look = looks(name);
  sync::MutexLock lock(mutex_);
  for (const std::string& s : look) skeletons_.erase(s);
  --names_;
}

std::size_t NameIndex::Size() const {
  sync::MutexLock lock(mutex_);
  return names_;
}

NameIndex& Names() {
  static NameIndex index;
  return index;
}

// Files that cannot be opened or parsed, or whose first record has no name, are skipped. A second
// run would count the names again.
void LoadNames() {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::size_t files = 0;
  for (fs::directory_iterator it(player::PlayersDirectory(), ec), end; !ec && it != end;
       it.increment(ec)) {
    // An error from is_regular_file skips just this entry, because the increment overwrites ec
    // before the loop tests it.
    if (it->path().extension() != ".mrj" || !it->is_regular_file(ec)) continue;
    recordjar::InputFile file;
    if (file.Open(it->path().string())) continue;
    recordjar::ReadResult read = recordjar::Read(file);
    if (read.err || read.jar.empty()) continue;
    const auto field = read.jar.front().find("name");
    if (field == read.jar.front().end()) continue;
    ++files;
    Names().Add(recordjar::Decoder(read.jar.front()).String("name"));
  }
  // Set here only when opening or advancing the directory failed; names read before that stay
  // indexed.
  if (ec) MLOG("Error reading player names: %s", ec.message());
  MLOG("Player names indexed: %d from %d player files", Names().Size(), files);
}

}  // namespace morvane::driver
