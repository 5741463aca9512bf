/*
 * Turns a value into field text and assigns it through the record's operator[], so a missing field
 * is created and an existing one overwritten, even when the trimmed text is empty.
 */
#include "utils/recordjar/encoder.h"

#include "utils/recordjar/values.h"
#include "utils/text/unicode.h"

namespace morvane::recordjar {

void Encoder::String(std::string_view property, std::string_view value) {
  (*record_)[std::string(property)] = std::string(text::Trim(value));
}

void Encoder::Keyword(std::string_view property, std::string_view value) {
  (*record_)[std::string(property)] = text::ToUpper(text::Trim(value));
}

void Encoder::Time(std::string_view property, std::chrono::system_clock::time_point value) {
  (*record_)[std::string(property)] = FormatTime(value);
}

}  // namespace morvane::recordjar
