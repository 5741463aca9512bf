#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "client/mccp.h"
#include "client/negotiation.h"
#include "client/outbox.h"

namespace morvane::client {

// The Telnet framing of one connection's output: each rendered message gets its data
// bytes 255 doubled when the peer speaks Telnet and the agreed mark after its prompt;
// after the start of MCCP2 every byte is compressed, each piece flushed whole.
//
// Threading: the output queue calls Encode in queue order, one call at a time, under its
// lock. SetEscape and SetMark are safe from any thread; a change takes effect
// from the next message encoded.
class TelnetEncoder final : public Encoder {
 public:
  // Turns one piece into the bytes that go on the wire for it, in place.
  void Encode(std::string& bytes, Part kind) override;

  void SetEscape(bool on) { escape_.store(on, std::memory_order_relaxed); }
  void SetMark(PromptMark mark) { mark_.store(mark, std::memory_order_relaxed); }
  // Whether the compressed stream is running.
  bool Compressing() const { return compressor_ != nullptr; }

 private:
  std::atomic<bool> escape_ = false;
  std::atomic<PromptMark> mark_ = PromptMark::kNone;
  // Set by a kStartCompression piece, ended by kEndCompression; null while plain.
  std::unique_ptr<mccp::Compressor> compressor_;
};

}  // namespace morvane::client
