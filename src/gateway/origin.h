#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::gateway {

// Which pages may open the WebSocket: a browser names the page's origin in every
// WebSocket request, so a page of another site cannot open a connection on its visitor's
// behalf.
//
// Threading: built before the listener starts, read-only after.
class Origins {
 public:
  // `scheme` is "http" or "https"; `hosts` are the names the server goes by beside its
  // local address (the listen address when it is a name); `extra` are further origins
  // allowed as a whole ("https://mud.example.org").
  Origins(std::string scheme, std::vector<std::string> hosts, std::vector<std::string> extra);

  // Whether a request with this Origin header, arriving at the local address `local`
  // (ip:port or [ip]:port), may open the WebSocket. A missing Origin (empty) comes from a
  // program that is not a browser and is allowed: the check protects browsers' users.
  bool Allows(std::string_view origin, std::string_view local) const;

 private:
  std::string scheme_;
  std::vector<std::string> hosts_;
  std::vector<std::string> extra_;
};

}  // namespace morvane::gateway
