/*
 * Closes an owned descriptor at most once and turns socket addresses into text. Close and moves go
 * through Release, which leaves -1 behind, so the destructor then finds nothing to close. PeerText
 * and LocalText ask the kernel for an address and pass it to AddressText.
 */
#include "client/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>

namespace morvane::client {

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

int Socket::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Error Socket::Close() {
  if (fd_ < 0) return Error();
  // Released first, so after a failed close the destructor cannot close a number another thread
  // may have reused.
  const int fd = Release();
  // The descriptor is gone after close(2) even when it reports an error (EINTR
  // included), so it is never retried.
  if (::close(fd) != 0) return Error::FromErrno(errno, "close");
  return Error();
}

std::string AddressText(const sockaddr* addr, socklen_t len) {
  char ip[INET6_ADDRSTRLEN] = {};
  // The length is checked before the cast, so a truncated address gives "?", not a read past its
  // end.
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    if (!inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip)) return "?";
    return std::string(ip) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (!inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip)) return "?";
    return "[" + std::string(ip) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "?";
}

std::string PeerText(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
  return AddressText(reinterpret_cast<const sockaddr*>(&addr), len);
}

std::string LocalText(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
  return AddressText(reinterpret_cast<const sockaddr*>(&addr), len);
}

std::string JoinHostPort(const std::string& host, const std::string& port) {
  // Host ::1 with port 4000 gives [::1]:4000, which keeps the port's colon distinct.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

}  // namespace morvane::client
