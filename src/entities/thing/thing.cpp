/*
 * Fills, writes and matches the texts that entities share, with one loader for both complete
 * records and those that may lack some fields.
 */
#include "entities/thing/thing.h"

#include "utils/text/unicode.h"

namespace morvane::thing {

void Thing::Unmarshal(const recordjar::Decoder& d) { unmarshal(d, Text::kExpected); }

void Thing::unmarshal(const recordjar::Decoder& d, Text text) {
  const bool all = text == Text::kExpected;
  name_ = d.String("name");
  // Cleared first, so a skipped optional field keeps nothing from an earlier load.
  description_.clear();
  aliases_.clear();
  if (all || d.record().contains(recordjar::kDataField)) {
    description_ = d.String(recordjar::kDataField);
  }
  if (all || d.record().contains("aliases")) aliases_ = d.KeywordList("aliases");
  uid::Assign(uid_);
}

void Thing::Init(const recordjar::Decoder&, const recordjar::Refs&) {}

void Thing::Marshal(recordjar::Encoder& e) const {
  e.String("name", name_);
  e.String(recordjar::kDataField, description_);
}

bool Thing::IsAlias(std::string_view alias) const {
  // Only the argument is upper-cased here; the stored aliases must already be upper case to match.
  const std::string upper = text::ToUpper(alias);
  for (const auto& a : aliases_) {
    if (a == upper) return true;
  }
  return false;
}

void Register() { recordjar::RegisterUnmarshaler<Thing>("thing", "thing::Thing"); }

}  // namespace morvane::thing
