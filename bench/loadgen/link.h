// One client connection's byte path, as the server sees it: the socket, TLS on it for the
// TLS port, a WebSocket on that for the web port, and Telnet innermost on every one.
// What the game sends comes out as data bytes and message marks; a line going in is
// escaped, framed and encrypted on its way. Non-blocking throughout: nothing here waits,
// and the owner polls the socket for reading always and for writing while WantsWrite().
//
// Owned by one worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "telnet.h"
#include "tls.h"
#include "websocket.h"

namespace loadgen {

class Link {
 public:
  enum class Status { kOk, kClosed, kError };

  // `tls`: the worker's context, used for the TLS transport. `seed` varies the
  // WebSocket's key and masks. `host`: the Host header of the WebSocket upgrade.
  Link(int fd, const Options& options, SSL_CTX* tls, std::uint32_t seed, std::string host);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The TCP connection is up: starts the TLS handshake, or sends the upgrade request.
  Status Open();
  // Reads everything the socket holds; appends the game's data bytes to `data` and each
  // message end (accepting Telnet only) to `marks`, as positions in `data`. Data read
  // before the end of the stream is appended before kClosed is returned.
  Status Read(std::string& data, std::vector<std::size_t>& marks);
  // Sends `text` (a line of input), or queues what the socket does not take yet.
  Status Send(std::string_view text);
  // Writes what is queued; call when the socket is writable.
  Status Flush();
  bool WantsWrite() const;

  const std::string& error() const { return error_; }
  const TelnetPeer& telnet() const { return telnet_; }
  // Bytes on the wire, TLS and WebSocket framing included.
  std::uint64_t wire_in() const { return wire_in_; }
  std::uint64_t wire_out() const { return wire_out_; }

 private:
  // Bytes of the layer under Telnet (the WebSocket's payload, or the socket's stream).
  Status onStream(std::string_view bytes, std::string& data, std::vector<std::size_t>& marks);
  void queueGame(std::string_view telnet_bytes);
  Status fail(std::string what);
  // What a TLS step that is not done (`io`) means for the link: waiting for the socket
  // (noted in wants_write_ when it must become writable) is kOk; the end of the stream
  // kClosed, or a failure saying `closed` when one is given; a TLS failure its error.
  Status tlsNotDone(TlsSession::Io io, const char* closed = nullptr);

  const int fd_;
  const Transport transport_;
  const std::string host_;
  const std::string path_;
  TelnetPeer telnet_;
  std::unique_ptr<TlsSession> tls_;
  std::unique_ptr<WebSocketPeer> ws_;
  bool upgrade_sent_ = false;
  bool wants_write_ = false;  // the last write (or TLS handshake) waits for the socket
  std::string out_;           // bytes for the socket (or for TLS to encrypt), in order
  std::size_t out_at_ = 0;    // how many of out_ have gone
  std::string error_;
  std::uint64_t wire_in_ = 0;
  std::uint64_t wire_out_ = 0;
};

}  // namespace loadgen
