// Fuzzes the Telnet layer under the client's line cutting: arbitrary bytes in arbitrary
// chunks go through the Telnet layer and then into a connection's line buffer, as the
// input loop passes them. The data bytes must be those of a plain whole-input model of
// RFC 854 (so no byte of a command sequence reaches a line, however the reads split
// it, and no sequence holds data back for long); every answer is one WILL/WONT/DO/DONT, at most one
// per negotiation received, and only what the policy allows comes into force; the buffer never
// holds 256 bytes.
//
// Input: a policy byte (bit i allows the i-th known option at both sides), then chunks,
// each a length byte followed by up to that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "client/linebuffer.h"
#include "client/telnet.h"
#include "fuzz_check.h"

namespace {

using namespace morvane::client;
using namespace morvane::client::telnet;

constexpr unsigned char kKnown[] = {kEcho, kSga,  kTtype,     kEorOption,
                                    kNaws, kMssp, kCompress2, kGmcp};

bool isVerb(unsigned char c) { return c == kWILL || c == kWONT || c == kDO || c == kDONT; }

bool isCommand(unsigned char c) { return c >= kEOR && c != kIAC; }

// RFC 854 over the whole input at once, as this server reads it: the data bytes, and how
// many negotiations (IAC WILL/WONT/DO/DONT option) it holds. An IAC before a byte that is
// no command is data with that byte; IAC SB of an option the peer never negotiated is
// data; a subnegotiation ends at kMaxSubnegotiation payload bytes and what follows is
// data.
std::string modelData(std::string_view in, std::size_t& negotiations) {
  std::string data;
  negotiations = 0;
  bool named[256] = {};
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    if (at(i) != kIAC) {
      data.push_back(in[i++]);
      continue;
    }
    if (i + 1 >= in.size()) break;
    const unsigned char cmd = at(i + 1);
    if (cmd == kIAC) {
      data.push_back(in[i + 1]);
      i += 2;
    } else if (isVerb(cmd)) {
      if (i + 2 >= in.size()) break;
      ++negotiations;
      named[at(i + 2)] = true;
      i += 3;
    } else if (cmd == kSB) {
      if (i + 2 >= in.size()) break;
      const unsigned char o = at(i + 2);
      if (!named[o]) {
        data.push_back(in[i]);
        data.push_back(in[i + 1]);
        i += 2;
        continue;
      }
      // Up to IAC SE, IAC IAC being a payload byte; IAC and anything else ends it and is
      // read again outside it; a payload byte past the bound ends it and is read again.
      std::size_t k = i + 3;
      std::size_t payload = 0;
      for (;;) {
        if (k >= in.size()) return data;
        if (at(k) != kIAC) {
          if (payload == kMaxSubnegotiation) break;
          ++payload;
          ++k;
          continue;
        }
        if (k + 1 >= in.size()) return data;
        if (at(k + 1) == kIAC) {
          if (payload == kMaxSubnegotiation) {
            ++k;
            break;
          }
          ++payload;
          k += 2;
          continue;
        }
        if (at(k + 1) == kSE) k += 2;
        break;
      }
      i = k;
    } else if (isCommand(cmd)) {
      i += 2;
    } else {
      data.push_back(in[i]);
      data.push_back(in[i + 1]);
      i += 2;
    }
  }
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Policy policy;
  for (std::size_t b = 0; b < 8; ++b) {
    if (data[0] & (1u << b)) {
      policy.local.set(kKnown[b]);
      policy.remote.set(kKnown[b]);
    }
  }
  Telnet t(policy);
  LineBuffer buffer;
  std::string stream;     // every byte the peer sent
  std::string delivered;  // every data byte the layer gave
  std::string answers;
  std::string line;
  std::size_t pos = 1;
  while (pos < size) {
    std::size_t chunk = data[pos++];
    chunk = std::min(chunk, size - pos);
    while (chunk > 0) {
      const auto free = buffer.Free();
      FUZZ_CHECK(!free.empty());
      const std::size_t n = std::min(chunk, free.size());
      std::memcpy(free.data(), data + pos, n);
      stream.append(reinterpret_cast<const char*>(data + pos), n);
      pos += n;
      chunk -= n;
      const std::size_t kept = t.Receive(buffer.Room(), n);
      FUZZ_CHECK(kept <= n + Telnet::kCarry);
      delivered.append(buffer.Room().data(), kept);
      answers += t.TakeOutput();
      for (const Event& e : t.TakeEvents()) {
        FUZZ_CHECK(e.payload.size() <= kMaxSubnegotiation);
      }
      if (kept > 0) {
        buffer.Commit(kept);
        for (Cut cut; (cut = buffer.Next(line)) != Cut::kNone;) {
          if (cut == Cut::kLine) FUZZ_CHECK(line.find('\n') == std::string::npos);
        }
      }
      FUZZ_CHECK(buffer.Held().size() < kBufferSize);
    }
  }
  std::size_t negotiations = 0;
  FUZZ_CHECK(delivered == modelData(stream, negotiations));
  FUZZ_CHECK(answers.size() % 3 == 0);
  FUZZ_CHECK(answers.size() / 3 <= negotiations);
  for (std::size_t i = 0; i < answers.size(); i += 3) {
    FUZZ_CHECK(static_cast<unsigned char>(answers[i]) == kIAC);
    FUZZ_CHECK(isVerb(static_cast<unsigned char>(answers[i + 1])));
  }
  for (unsigned o = 0; o < 256; ++o) {
    const auto opt = static_cast<unsigned char>(o);
    if (t.Enabled(Side::kLocal, opt)) FUZZ_CHECK(policy.local.test(o));
    if (t.Enabled(Side::kRemote, opt)) FUZZ_CHECK(policy.remote.test(o));
  }
  return 0;
}
