/*
 * Builds the same list of status variables in two forms, Table as a Telnet subnegotiation and Text
 * as plain lines. Each form strips the bytes it uses as delimiters from names and values before
 * adding its own, so no name or value can end its field early.
 */
#include "client/mssp.h"

#include "client/telnet.h"

namespace morvane::client::mssp {

namespace {

constexpr char kVar = 1;
constexpr char kVal = 2;

// `text` without the bytes that delimit the table.
std::string clean(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b != 0 && b != 1 && b != 2 && b != 255) out.push_back(c);
  }
  return out;
}

// `text` without the bytes that would break a line of the text form.
std::string cleanLine(const std::string& text) {
  std::string out;
  for (const char c : clean(text)) {
    if (c != '\t' && c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string Text(std::span<const Variable> variables) {
  std::string out = "\r\nMSSP-REPLY-START\r\n";
  for (const Variable& v : variables) {
    const std::string name = cleanLine(v.name);
    if (name.empty()) continue;
    // A variable without values gives no line here, while Table still lists it.
    for (const std::string& value : v.values) out += name + "\t" + cleanLine(value) + "\r\n";
  }
  out += "MSSP-REPLY-END\r\n";
  return out;
}

std::string Table(std::span<const Variable> variables) {
  std::string payload;
  for (const Variable& v : variables) {
    const std::string name = clean(v.name);
    if (name.empty()) continue;
    payload.push_back(kVar);
    payload += name;
    for (const std::string& value : v.values) {
      payload.push_back(kVal);
      payload += clean(value);
    }
    // A name without values still gets one kVal, which reads as a single empty value.
    if (v.values.empty()) payload.push_back(kVal);
  }
  return telnet::Subnegotiation(telnet::kMssp, payload);
}

}  // namespace morvane::client::mssp
