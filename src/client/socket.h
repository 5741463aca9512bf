#pragma once

#include <sys/socket.h>

#include <string>

#include "utils/errors/error.h"

namespace morvane::client {

// Owns one socket descriptor and closes it when destroyed. Move-only. The descriptor
// itself may be used from several threads (one reading, others writing); the Socket
// object is owned by one thread.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int Release();
  // Closes the descriptor; the error of close(2), if any. Closing a closed Socket is a
  // no-op without error.
  Error Close();

 private:
  int fd_ = -1;
};

// An address in its text form: "ip:port", or "[ip]:port" for IPv6. Gives "?" for an
// address family other than IPv4 and IPv6.
std::string AddressText(const sockaddr* addr, socklen_t len);
// The peer address of a connected socket as AddressText, or "?" when unknown.
std::string PeerText(int fd);
// The local address of a bound socket as AddressText, or "?" when unknown.
std::string LocalText(int fd);
// host:port, with a host that holds a colon (an IPv6 literal) in square brackets.
std::string JoinHostPort(const std::string& host, const std::string& port);

}  // namespace morvane::client
