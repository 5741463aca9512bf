#pragma once

// WebSocket frames as a browser sends them, for the tests and fuzzers of the web listener.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::test {

// One frame of opcode `op` carrying `payload`, masked with `mask` as a client's frames
// are, its length in the shortest form; final unless `fin` says otherwise.
inline std::string ClientFrame(std::uint8_t op, std::string_view payload, bool fin = true,
                               std::array<char, 4> mask = {'\x12', '\x34', '\x56', '\x78'}) {
  std::string f(1, static_cast<char>((fin ? 0x80 : 0) | op));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n <= 0xffff) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xff);
  }
  f.append(mask.data(), mask.size());
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

}  // namespace morvane::test
