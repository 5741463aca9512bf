/*
 * Frames outgoing GMCP messages, splits incoming payloads at the first white space into a name and
 * an optional JSON body, and matches names to packages by prefix.
 */
#include "client/gmcp.h"

#include <algorithm>
#include <cctype>

#include "client/telnet.h"

namespace morvane::client::gmcp {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string Encode(std::string_view name, std::string_view json) {
  std::string payload(name);
  if (!json.empty()) {
    payload.push_back(' ');
    payload += json;
  }
  return telnet::Subnegotiation(telnet::kGmcp, payload);
}

bool Decode(std::string_view payload, Message& out) {
  const std::size_t space = payload.find_first_of(" \t\r\n");
  out.name = std::string(payload.substr(0, space));
  out.body = nullptr;
  if (out.name.empty()) return false;
  if (space == std::string_view::npos) return true;
  const std::string_view rest = payload.substr(space + 1);
  if (rest.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;
  // With exceptions off, bad JSON comes back as a discarded value, which turns into false here;
  // out.name is already set by then.
  out.body = nlohmann::json::parse(rest, nullptr, /*allow_exceptions=*/false);
  return !out.body.is_discarded();
}

bool InPackage(std::string_view name, std::string_view package) {
  if (name.size() < package.size() || !equalFold(name.substr(0, package.size()), package)) {
    return false;
  }
  // The prefix must end at a dot or at the name's end: "Core.Hello" is in "Core", "Corex.Hello" is
  // not.
  return name.size() == package.size() || name[package.size()] == '.';
}

}  // namespace morvane::client::gmcp
