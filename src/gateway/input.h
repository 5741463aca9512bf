#pragma once

#include <string_view>
#include <vector>

namespace morvane::gateway {

// Cuts the payload of one WebSocket message into the records written to the client's
// socket pair: each record ends at a line feed, or is the rest of the payload, and none is
// longer than `max` (the client's input buffer), so the client reads every record whole.
// A payload may hold part of a line or several lines; an empty payload gives no record.
std::vector<std::string_view> InputRecords(std::string_view payload, std::size_t max);

}  // namespace morvane::gateway
