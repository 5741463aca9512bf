/*
 * Turns the records of a jar into live objects through a registry that maps an upper-case type
 * name to a factory. Kinds are registered during initialisation; afterwards UnmarshalRecord looks
 * up a record's type, makes the object and lets it fill itself. UnmarshalJar runs that over a
 * whole jar, builds the ref table, then calls Init in a second pass so that objects can find each
 * other. The listings serve logs and errors, with the texts of hidden fields masked.
 */
#include "utils/recordjar/register.h"

#include <cstdlib>
#include <map>
#include <set>

#include "entities/is/nameable.h"
#include "utils/log/log.h"
#include "utils/text/format.h"
#include "utils/text/unicode.h"

namespace morvane::recordjar {

namespace {

struct Kind {
  std::string kindName;
  Factory factory;
};

// Upper-case kind name to kind. Filled during single-threaded initialisation, only read
// afterwards, so it needs no lock.
std::map<std::string, Kind, std::less<>>& unmarshalers() {
  // Built on first use, so a registration made from another source file's static initialiser finds
  // it ready.
  static std::map<std::string, Kind, std::less<>> registry;
  return registry;
}

// The fields whose texts listings hide. Filled during initialisation, only read
// afterwards, so it needs no lock.
std::set<std::string, std::less<>>& hidden() {
  static std::set<std::string, std::less<>> fields;
  return fields;
}
constexpr std::string_view kHidden = "(hidden)";

void appendListing(std::string& out, const Record& r) {
  out += "recordjar::Record{";
  bool first = true;
  for (const auto& [name, value] : r) {
    if (!first) out += ", ";
    first = false;
    out += text::Quote(name) + ":";
    out += hidden().contains(name) ? std::string(kHidden) : text::Quote(value);
  }
  out += "}";
}

}  // namespace

void RegisterUnmarshaler(std::string_view name, std::string kindName, Factory factory) {
  const std::string upper = text::ToUpper(name);
  auto& registry = unmarshalers();
  if (registry.contains(upper)) {
    MLOG("Tried to register duplicate unmarshaler: %s", upper);
    // abort runs neither static destructors nor atexit handlers, so the log is stopped explicitly
    // first.
    log::Stop();
    std::abort();
  }
  // kindName is copied, not moved, because the log line below still reads it.
  registry.emplace(upper, Kind{kindName, std::move(factory)});
  MLOG("Unmarshaler registered: %s (%s)", kindName, upper);
}

bool IsRegistered(std::string_view name) { return unmarshalers().contains(text::ToUpper(name)); }

void HideInListings(std::span<const std::string_view> fields) {
  // Names are stored as given, without upper-casing, and must match the spelling a record yields
  // when iterated.
  for (const std::string_view f : fields) hidden().emplace(f);
}

std::string Listing(const Record& r) {
  std::string out;
  appendListing(out, r);
  return out;
}

std::string Listing(const RecordJar& rj) {
  std::string out = "recordjar::RecordJar{";
  for (std::size_t i = 0; i < rj.size(); ++i) {
    if (i > 0) out += ", ";
    appendListing(out, rj[i]);
  }
  out += "}";
  return out;
}

Error NoTypeError(const Record& r) {
  return Error(Error::Code::kNoType, "No type specified: " + Listing(r));
}

Error UnknownTypeError(std::string_view type) {
  return Error(Error::Code::kUnknownType,
               "Unknow type, unmarshaler not registered: " + std::string(type));
}

Unmarshaled UnmarshalRecord(Record& r) {
  const Decoder d(r);
  // The registry keys are upper-case and find below does not convert, so this relies on Keyword
  // giving the type in upper case.
  const std::string t = d.Keyword("type");
  if (t.empty()) return {nullptr, NoTypeError(r)};
  const auto& registry = unmarshalers();
  const auto it = registry.find(t);
  if (it == registry.end()) return {nullptr, UnknownTypeError(t)};
  std::unique_ptr<Unmarshaler> u = it->second.factory();
  if (u == nullptr) return {nullptr, Error("Unmarshaler factory made nothing: " + t)};
  u->Unmarshal(d);
  MLOG("Loaded: %s (%s)", t, d.Keyword("ref"));
  return {std::move(u), Error()};
}

namespace {

// The source of the jar UnmarshalJar is loading on this thread.
thread_local std::string loadingJar;

}  // namespace

// The view points into this thread's string, which the end of the load clears: copy the text to
// keep it longer.
std::string_view LoadingJar() { return loadingJar; }

Loaded UnmarshalJar(RecordJar& rj, std::string_view source) {
  loadingJar = source;
  Loaded loaded;
  loaded.refs.reserve(rj.size());
  // The ref each record bears after the first pass, for those that made an object; the
  // others read theirs again in the second pass, which logs its absence again.
  std::vector<std::string> refOf(rj.size());
  for (std::size_t i = 0; i < rj.size(); ++i) {
    Record& r = rj[i];
    Unmarshaled made = UnmarshalRecord(r);
    if (made.err) {
      MLOG("Error unmarshaling: %s", made.err);
      continue;
    }
    const Decoder d(r);
    std::string ref = d.Keyword("ref");
    if (ref.empty()) {
      // The position counts from zero and includes records that failed, so the third record
      // becomes REC2.
      ref = "REC" + std::to_string(i);
      // Written back so that the decoder handed to Init in the second pass sees the ref too.
      r["ref"] = ref;
    }
    const auto [it, added] = loaded.refs.try_emplace(ref, made.object.get());
    if (!added) {
      MLOG("Warning, overwriting ref: %s", ref);
      it->second = made.object.get();
    }
    // Moving the unique_ptr leaves the object where it is, so the raw pointer already in refs
    // stays valid.
    loaded.objects.push_back(std::move(made.object));
    refOf[i] = std::move(ref);
  }
  for (std::size_t i = 0; i < rj.size(); ++i) {
    Record& r = rj[i];
    const Decoder d(r);
    const std::string ref = refOf[i].empty() ? d.Keyword("ref") : std::move(refOf[i]);
    const auto it = loaded.refs.find(ref);
    if (it == loaded.refs.end()) continue;
    Unmarshaler* u = it->second;
    const std::string t = d.Keyword("type");
    const auto* named = dynamic_cast<const is::Nameable*>(u);
    MLOG("Init: %s (%s, %s)", named != nullptr ? named->Name() : std::string("Unnamed"), t, ref);
    u->Init(d, loaded.refs);
  }
  loadingJar.clear();
  return loaded;
}

std::unique_ptr<Unmarshaler> Loaded::Take(std::string_view ref) {
  const auto it = refs.find(ref);
  if (it == refs.end()) return nullptr;
  for (auto& object : objects) {
    if (object.get() == it->second) {
      std::unique_ptr<Unmarshaler> taken = std::move(object);
      // Drops the emptied slot and keeps the others in order. This invalidates `object`, hence the
      // return straight after.
      std::erase(objects, nullptr);
      return taken;
    }
  }
  // Reached when the ref is known but its object was taken earlier.
  return nullptr;
}

}  // namespace morvane::recordjar
