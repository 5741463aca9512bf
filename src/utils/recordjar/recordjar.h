#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::recordjar {

// One record: field name to field text. Names read from a file are lower case; the
// free-text part of a record lives under kDataField. A record is not safe for concurrent
// change; the loader and the player files use each record on one thread only.
using Record = std::map<std::string, std::string, std::less<>>;

// The records of one input, in input order.
using RecordJar = std::vector<Record>;

// The reserved field name of a record's free-text part.
inline constexpr std::string_view kDataField = ":data:";

}  // namespace morvane::recordjar
