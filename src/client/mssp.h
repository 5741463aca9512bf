#pragma once

#include <span>
#include <string>
#include <vector>

namespace morvane::client::mssp {

// One variable of the status table that MUD listing sites read, with its values (a
// variable may carry several, as PORT may).
struct Variable {
  std::string name;
  std::vector<std::string> values;
};

// The table as the subnegotiation IAC SB MSSP (MSSP_VAR name (MSSP_VAL value)*)* IAC SE.
// The bytes MSSP reserves (0, 1, 2 and 255) are left out of names and values; a variable
// whose name is left empty is skipped. Pure; safe from any thread.
std::string Table(std::span<const Variable> variables);

// The table as plain text, for crawlers that send the line "mssp-request":
// "\r\nMSSP-REPLY-START\r\n", a line "NAME\tVALUE\r\n" per value, "MSSP-REPLY-END\r\n".
// Tabs, line ends and the bytes above are left out of names and values. Pure; safe from
// any thread.
std::string Text(std::span<const Variable> variables);

}  // namespace morvane::client::mssp
