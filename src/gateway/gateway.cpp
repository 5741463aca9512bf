#include "gateway/gateway.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/linebuffer.h"
#include "client/registry.h"
#include "client/socket.h"
#include "client/transport.h"
#include "entities/world/world.h"
#include "gateway/input.h"
#include "gateway/origin.h"
#include "gateway/site.h"
#include "gateway/tls.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/recordjar/paths.h"
#include "utils/sync/mutex.h"

namespace morvane::gateway {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using TlsSocket = ssl::stream<tcp::socket>;

// A TLS handshake, or an HTTP request, that takes longer than this is dropped.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// The longest one write to the network may take; the client behind it has the same
// deadline for its own writes into the pair.
constexpr auto kWriteTimeout = std::chrono::seconds(60);
// How long the TLS goodbye (close_notify) may take before the socket is closed.
constexpr auto kCloseTimeout = std::chrono::seconds(2);
// The longest an HTTP keep-alive session waits for its next request (the first one has
// the handshake's deadline).
constexpr auto kKeepAliveIdle = std::chrono::seconds(5);
// The biggest HTTP request head and WebSocket message read from a browser.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kMessageLimit = 64 * 1024;
// Bytes moved at a time between a TLS stream and its pair.
constexpr std::size_t kChunk = 16 * 1024;

template <class Net>
constexpr bool kIsTls = std::is_same_v<Net, TlsSocket>;

tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(TlsSocket& s) { return s.next_layer(); }

std::string endpointText(const tcp::endpoint& e) {
  return client::AddressText(e.data(), static_cast<socklen_t>(e.size()));
}

std::string tlsDescription(TlsSocket& s) {
  SSL* ssl = s.native_handle();
  return std::string(::SSL_get_version(ssl)) + " " + ::SSL_get_cipher_name(ssl);
}

// A socket pair: `ours` for the bridge, `theirs` for the client.
Error makePair(int type, asio::io_context& io, asio::posix::stream_descriptor& ours,
               client::Socket& theirs) {
  int fds[2];
  if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) {
    return Error::FromErrno(errno, "socketpair");
  }
  ours = asio::posix::stream_descriptor(io, fds[0]);
  theirs = client::Socket(fds[1]);
  return Error();
}

// What every session shares: set before the I/O thread starts, read-only after; the
// session count is touched only on the I/O thread and read by Stop.
struct Shared {
  std::unique_ptr<ssl::context> tls;
  std::chrono::nanoseconds handshake = kHandshakeTimeout;
  Site site;
  std::optional<Origins> origins;
  std::atomic<int> sessions{0};
  // Last, so that it goes first: the handlers it still holds end their sessions while
  // everything above is still there.
  asio::io_context io;
};

// Counts a live session for Stop.
class Counted {
 public:
  explicit Counted(Shared& shared) : shared_(shared) { ++shared_.sessions; }
  ~Counted() { --shared_.sessions; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 protected:
  Shared& shared_;
};

// The deadline of a session's network side: when it runs out the socket is closed, so
// that the operation in progress ends with an error. Only on the I/O thread.
class Deadline {
 public:
  explicit Deadline(asio::io_context& io) : timer_(io) {}

  // Closes `socket` once `d` has passed, unless Cancel or another Arm comes first.
  // `owner`, the session that holds both, stays alive until the wait ends.
  void Arm(std::chrono::nanoseconds d, tcp::socket& socket, std::shared_ptr<void> owner) {
    timer_.expires_after(d);
    timer_.async_wait([this, &socket, owner = std::move(owner)](error_code ec) {
      if (ec) return;
      expired_ = true;
      error_code ignored;
      socket.close(ignored);
    });
  }
  void Cancel() { timer_.cancel(); }
  // Whether a deadline ran out and closed the socket.
  bool Expired() const { return expired_; }

 private:
  asio::steady_timer timer_;
  bool expired_ = false;
};

// A connection's place among the server's connections while a session of the I/O thread
// holds it: from accept until the session closes or hands the place on (to the next
// session, or to its client). While a session watches it, EndAll ends that session.
class Admission {
 public:
  explicit Admission(client::Registry::Place place) : place_(std::move(place)) {}

  // From now on EndAll calls `session`'s Ended on the I/O thread, while it lives.
  template <class Session>
  void Watch(asio::io_context& io, const std::shared_ptr<Session>& session) {
    std::weak_ptr<Session> weak = session;
    member_.notify = [](std::string_view) {};
    member_.end = [&io, weak] {
      asio::post(io, [weak] {
        if (auto s = weak.lock()) s->Ended();
      });
    };
    place_.Attach(member_);
  }
  // Hands the place on; EndAll no longer reaches the session.
  client::Registry::Place Take() {
    place_.Detach();
    return std::move(place_);
  }
  // Whether the place was handed on.
  bool Taken() const { return !place_; }

 private:
  client::Member member_;
  client::Registry::Place place_;  // after member_, so that it goes first
};

// Hands the client's end of a pair, with the connection's place, to a connection thread
// of its own.
void startClient(client::Registry::Place place, client::Socket theirs, const std::string& peer,
                 client::Transport transport, const std::string& how) {
  MLOG("Connection from: %s", peer);
  MLOG("Transport for: %s, %s", peer, how);
  client::Options options;
  options.peer = peer;
  options.transport = transport;
  // A packet pair keeps each message a record of its own: one WebSocket message.
  options.onePerSend =
      transport == client::Transport::kWeb || transport == client::Transport::kWebTls;
  if (Error err = world::StartConnection(std::move(place), std::move(theirs), std::move(options))) {
    MLOG("Error starting connection for: %s, %s", peer, err);
  }
}

// ---------------------------------------------------------------------------------------
// TLS: the handshake, then the bytes inside the stream moved to and from a stream pair.

class TlsBridge : public std::enable_shared_from_this<TlsBridge>, Counted {
 public:
  TlsBridge(Shared& shared, tcp::socket s, std::string peer, client::Registry::Place place)
      : Counted(shared),
        net_(std::move(s), *shared.tls),
        deadline_(shared.io),
        pair_(shared.io),
        peer_(std::move(peer)),
        admission_(std::move(place)) {}

  void Start() {
    admission_.Watch(shared_.io, shared_from_this());
    deadline_.Arm(shared_.handshake, net_.next_layer(), shared_from_this());
    net_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
      self->deadline_.Cancel();
      self->onHandshake(ec);
    });
  }

 private:
  void onHandshake(error_code ec) {
    if (ec) {
      MLOG("TLS handshake failed for: %s, %s", peer_,
           deadline_.Expired() ? "timed out" : ec.message());
      closeAll();
      return;
    }
    client::Socket theirs;
    if (Error err = makePair(SOCK_STREAM, shared_.io, pair_, theirs)) {
      MLOG("Error starting connection for: %s, %s", peer_, err);
      closeAll();
      return;
    }
    startClient(admission_.Take(), std::move(theirs), peer_, client::Transport::kTls,
                "tls " + tlsDescription(net_));
    readNet();
    readPair();
  }

 public:
  // The server is ending: a handshake in progress ends (there is nobody to tell yet); a
  // connection handed to its client ends with it.
  void Ended() {
    if (!admission_.Taken()) closeAll();
  }

 private:
  // Player to client.
  void readNet() {
    net_.async_read_some(asio::buffer(up_),
                         [self = shared_from_this()](error_code ec, std::size_t n) {
                           if (ec) {
                             self->netEnded();
                             return;
                           }
                           asio::async_write(self->pair_, asio::buffer(self->up_.data(), n),
                                             [self](error_code ec2, std::size_t) {
                                               if (ec2) {
                                                 self->closeAll();
                                                 return;
                                               }
                                               self->readNet();
                                             });
                         });
  }

  // The player's side ended: the client sees the end of its stream, and the bytes it
  // still writes (none, or its last words) go on to the network while it can take them.
  void netEnded() {
    if (pair_.is_open()) ::shutdown(pair_.native_handle(), SHUT_WR);
  }

  // Client to player.
  void readPair() {
    pair_.async_read_some(asio::buffer(down_),
                          [self = shared_from_this()](error_code ec, std::size_t n) {
                            if (ec) {
                              self->pairEnded();
                              return;
                            }
                            self->deadline_.Arm(kWriteTimeout, self->net_.next_layer(), self);
                            asio::async_write(self->net_, asio::buffer(self->down_.data(), n),
                                              [self](error_code ec2, std::size_t) {
                                                self->deadline_.Cancel();
                                                if (ec2) {
                                                  self->closeAll();
                                                  return;
                                                }
                                                self->readPair();
                                              });
                          });
  }

  // The client has closed its end after its last message: end the TLS stream with its
  // goodbye, then close.
  void pairEnded() {
    if (closing_) return;
    closing_ = true;
    deadline_.Arm(kCloseTimeout, net_.next_layer(), shared_from_this());
    net_.async_shutdown([self = shared_from_this()](error_code) {
      self->deadline_.Cancel();
      self->closeAll();
    });
  }

  void closeAll() {
    closing_ = true;
    error_code ignored;
    deadline_.Cancel();
    net_.next_layer().close(ignored);
    pair_.close(ignored);
  }

  TlsSocket net_;
  Deadline deadline_;
  asio::posix::stream_descriptor pair_;
  const std::string peer_;
  Admission admission_;
  bool closing_ = false;
  std::array<char, kChunk> up_{};
  std::array<char, kChunk> down_{};
};

// ---------------------------------------------------------------------------------------
// WebSocket: each message from the browser cut into input records for a packet pair,
// each record the client writes sent as one binary message.

template <class Net>
class SocketBridge : public std::enable_shared_from_this<SocketBridge<Net>>, Counted {
 public:
  // `place` is handed on to the client once the upgrade is done; until then EndAll does
  // not reach this session, and a client that attaches after EndAll is told and ended.
  SocketBridge(Shared& shared, Net net, std::string peer, client::Registry::Place place)
      : Counted(shared),
        ws_(std::move(net)),
        deadline_(shared.io),
        pair_(shared.io),
        peer_(std::move(peer)),
        place_(std::move(place)) {}

  void Accept(Request req) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::duration_cast<std::chrono::seconds>(kCloseTimeout);
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(kMessageLimit);
    ws_.binary(true);
    ws_.async_accept(req, [self = this->shared_from_this()](error_code ec) { self->onAccept(ec); });
  }

 private:
  void onAccept(error_code ec) {
    if (ec) {
      MLOG("WebSocket refused for: %s, %s", peer_, ec.message());
      closeAll();
      return;
    }
    client::Socket theirs;
    if (Error err = makePair(SOCK_SEQPACKET, shared_.io, pair_, theirs)) {
      MLOG("Error starting connection for: %s, %s", peer_, err);
      closeAll();
      return;
    }
    std::string how(client::TransportName(transport()));
    if constexpr (kIsTls<Net>) how += " " + tlsDescription(ws_.next_layer());
    startClient(std::move(place_), std::move(theirs), peer_, transport(), how);
    readSocket();
    readPair();
  }

  static constexpr client::Transport transport() {
    return kIsTls<Net> ? client::Transport::kWebTls : client::Transport::kWeb;
  }

  // Player to client: text and binary messages alike are input bytes.
  void readSocket() {
    ws_.async_read(in_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        // The browser closed or broke the socket: the client sees the end of its stream.
        if (self->pair_.is_open()) ::shutdown(self->pair_.native_handle(), SHUT_WR);
        return;
      }
      const auto data = self->in_.cdata();
      self->records_ =
          InputRecords(std::string_view(static_cast<const char*>(data.data()), data.size()),
                       client::kBufferSize);
      self->next_ = 0;
      self->writeRecord();
    });
  }

  void writeRecord() {
    if (next_ == records_.size()) {
      in_.consume(in_.size());
      readSocket();
      return;
    }
    const std::string_view r = records_[next_++];
    pair_.async_write_some(
        asio::buffer(r.data(), r.size()),
        [self = this->shared_from_this(), size = r.size()](error_code ec, std::size_t n) {
          if (ec || n != size) {
            self->closeAll();
            return;
          }
          self->writeRecord();
        });
  }

  // Client to player: one record, one message. The record's size is asked first, so that
  // a message of any size arrives whole.
  void readPair() {
    pair_.async_wait(asio::posix::stream_descriptor::wait_read,
                     [self = this->shared_from_this()](error_code ec) {
                       if (ec) {
                         self->pairEnded();
                         return;
                       }
                       self->takeRecord();
                     });
  }

  void takeRecord() {
    const int fd = pair_.native_handle();
    const ssize_t size = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      readPair();
      return;
    }
    if (size <= 0) {
      pairEnded();
      return;
    }
    down_.resize(static_cast<std::size_t>(size));
    const ssize_t n = ::recv(fd, down_.data(), down_.size(), MSG_DONTWAIT);
    if (n <= 0) {
      pairEnded();
      return;
    }
    down_.resize(static_cast<std::size_t>(n));
    deadline_.Arm(kWriteTimeout, lowest(ws_.next_layer()), this->shared_from_this());
    ws_.async_write(asio::buffer(down_),
                    [self = this->shared_from_this()](error_code ec, std::size_t) {
                      self->deadline_.Cancel();
                      if (ec) {
                        self->closeAll();
                        return;
                      }
                      self->readPair();
                    });
  }

  // The client has closed its end after its last message: close the WebSocket.
  void pairEnded() {
    if (closing_) return;
    closing_ = true;
    // Closed by a restart: the browser client's page connects again by itself.
    const auto code = restart::InProgress() ? websocket::close_code::service_restart
                                            : websocket::close_code::normal;
    ws_.async_close(code, [self = this->shared_from_this()](error_code) { self->closeAll(); });
  }

  void closeAll() {
    closing_ = true;
    error_code ignored;
    deadline_.Cancel();
    lowest(ws_.next_layer()).close(ignored);
    pair_.close(ignored);
  }

  websocket::stream<Net> ws_;
  Deadline deadline_;
  asio::posix::stream_descriptor pair_;
  const std::string peer_;
  client::Registry::Place place_;
  bool closing_ = false;
  beast::flat_buffer in_;
  std::vector<std::string_view> records_;
  std::size_t next_ = 0;
  std::string down_;
};

// ---------------------------------------------------------------------------------------
// HTTP: the page's files, and the upgrade of /ws.

template <class Net>
class WebSession : public std::enable_shared_from_this<WebSession<Net>>, Counted {
 public:
  template <class... Args>
  WebSession(Shared& shared, std::string peer, std::string local, client::Registry::Place place,
             Args&&... net)
      : Counted(shared),
        net_(std::forward<Args>(net)...),
        deadline_(shared.io),
        peer_(std::move(peer)),
        local_(std::move(local)),
        admission_(std::move(place)) {}

  void Start() {
    admission_.Watch(shared_.io, this->shared_from_this());
    if constexpr (kIsTls<Net>) {
      deadline_.Arm(shared_.handshake, lowest(net_), this->shared_from_this());
      net_.async_handshake(ssl::stream_base::server,
                           [self = this->shared_from_this()](error_code ec) {
                             self->deadline_.Cancel();
                             if (ec) {
                               MLOG("TLS handshake failed for: %s, %s", self->peer_,
                                    self->deadline_.Expired() ? "timed out" : ec.message());
                               self->close();
                               return;
                             }
                             self->readRequest();
                           });
    } else {
      readRequest();
    }
  }

  // The server is ending: an HTTP session ends at once; one upgraded to a WebSocket has
  // handed its place on.
  void Ended() {
    if (!admission_.Taken()) close();
  }

 private:
  void readRequest() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The first request comes within the handshake's deadline; a kept-alive session that
    // stays idle longer than kKeepAliveIdle ends.
    const auto wait = served_
                          ? std::min<std::chrono::nanoseconds>(shared_.handshake, kKeepAliveIdle)
                          : shared_.handshake;
    served_ = true;
    deadline_.Arm(wait, lowest(net_), this->shared_from_this());
    http::async_read(net_, buffer_, *parser_,
                     [self = this->shared_from_this()](error_code ec, std::size_t) {
                       self->deadline_.Cancel();
                       self->onRequest(ec);
                     });
  }

  void onRequest(error_code ec) {
    if (ec == http::error::end_of_stream) {
      close();
      return;
    }
    if (ec) {
      // A malformed request gets its answer while the socket is still there to take it.
      if (lowest(net_).is_open() && ec != asio::error::operation_aborted) {
        respond(Plain(http::status::bad_request, 11, false));
      } else {
        close();
      }
      return;
    }
    Request req = parser_->release();
    const std::string_view target(req.target().data(), req.target().size());
    if (TargetPath(target) == kSocketPath && websocket::is_upgrade(req)) {
      const auto origin = req[http::field::origin];
      if (!shared_.origins->Allows(std::string_view(origin.data(), origin.size()), local_)) {
        MLOG("WebSocket refused for: %s, origin %q", peer_,
             std::string_view(origin.data(), origin.size()));
        respond(Plain(http::status::forbidden, req.version(), false));
        return;
      }
      std::make_shared<SocketBridge<Net>>(shared_, std::move(net_), peer_, admission_.Take())
          ->Accept(std::move(req));
      return;
    }
    respond(shared_.site.Respond(req));
  }

  void respond(Response res) {
    res_ = std::move(res);
    deadline_.Arm(kWriteTimeout, lowest(net_), this->shared_from_this());
    http::async_write(net_, res_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      self->deadline_.Cancel();
      if (ec || !self->res_.keep_alive()) {
        self->close();
        return;
      }
      self->readRequest();
    });
  }

  // Sends the end of the stream after the last answer, then closes.
  void close() {
    error_code ignored;
    deadline_.Cancel();
    lowest(net_).shutdown(tcp::socket::shutdown_send, ignored);
    lowest(net_).close(ignored);
  }

  Net net_;
  Deadline deadline_;
  const std::string peer_;
  const std::string local_;
  Admission admission_;
  bool served_ = false;  // a request was read before
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  Response res_;
};

// ---------------------------------------------------------------------------------------
// The listeners.

enum class Listener { kTls, kWeb };

// What a refused connection of the web listener is sent before it is closed: a plain
// HTTP answer (a refusal at accept comes before any request).
std::string webRefusal(client::Refusal why) {
  std::string_view text = client::RefusalText(why);
  if (text.starts_with('[')) text.remove_prefix(text.find(']') + 1);
  const std::string body = std::string(text) + "\n";
  return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class Gateway {
 public:
  Gateway() : work_(shared_.io.get_executor()) {}

  // Sets up from the settings; true when at least one listener listens.
  bool Setup();
  // Starts the I/O thread and an accept loop per listener.
  void Run();
  void StopAccepting();
  void Stop(std::chrono::milliseconds grace);
  void WaitIdle(std::chrono::milliseconds grace);

 private:
  // Takes an admitted connection onto the I/O thread and starts its session there.
  void admitted(Listener which, client::Socket conn, const std::string& peer,
                client::Registry::Place place);
  void start(Listener which, tcp::socket s, const std::string& peer, client::Registry::Place place);
  void loop();

  Shared shared_;
  client::Socket tlsListener_;
  client::Socket webListener_;
  bool webTls_ = false;
  // Keeps the I/O thread running while it has no session.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::vector<std::thread> acceptors_;
};

bool portSet(const std::string& port) { return !port.empty() && port != "0"; }

std::string inDataDir(const std::string& path) {
  if (path.starts_with('/')) return path;
  return config::DataDir() + path;
}

// The directory of the page: web/ beside the program.
std::string webDir() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "web";
  return (self.parent_path() / "web").string();
}

// Listens on the settings' address and `port` through the one listen function of the
// server; resolve and listen failures alike are the listener's set-up failing.
Error listenOn(const std::string& port, client::Socket& out) {
  world::ListenStep ignored{};
  return world::Listen(config::ListenAddress(), port, out, ignored);
}

bool Gateway::Setup() {
  const bool tlsWanted = portSet(config::ListenTlsPort());
  const bool webWanted = portSet(config::ListenWebPort());
  webTls_ = config::WebTls();
  if (!tlsWanted && !webWanted) return false;
  if (config::TlsHandshakeTimeout() > std::chrono::nanoseconds::zero()) {
    shared_.handshake = config::TlsHandshakeTimeout();
  }
  if (tlsWanted || (webWanted && webTls_)) {
    if (Error err = LoadTlsContext(inDataDir(config::TlsCert()), inDataDir(config::TlsKey()),
                                   shared_.tls)) {
      MLOG("Error loading TLS certificate: %s", err);
    }
  }
  bool listening = false;
  if (tlsWanted) {
    if (!shared_.tls) {
      MLOG("TLS listener off: %s", "no certificate");
    } else if (Error err = listenOn(config::ListenTlsPort(), tlsListener_)) {
      MLOG("Error setting up TLS listener: %s", err);
    } else {
      MLOG("Accepting TLS connections on: %s", client::LocalText(tlsListener_.Fd()));
      listening = true;
    }
  }
  if (webWanted) {
    if (webTls_ && !shared_.tls) {
      MLOG("Web listener off: %s", "no certificate");
    } else if (Error err = listenOn(config::ListenWebPort(), webListener_)) {
      MLOG("Error setting up web listener: %s", err);
    } else {
      const std::string dir = webDir();
      if (Error loadErr = shared_.site.Load(dir)) MLOG("Error loading web files: %s", loadErr);
      MLOG("Web files: %d from %s", static_cast<std::int64_t>(shared_.site.Size()), dir);
      std::vector<std::string> hosts;
      if (!config::ListenAddress().empty()) hosts.push_back(config::ListenAddress());
      shared_.origins.emplace(webTls_ ? "https" : "http", std::move(hosts), config::WebOrigins());
      MLOG("Accepting web connections on: %s%s", webTls_ ? "https://" : "http://",
           client::LocalText(webListener_.Fd()));
      listening = true;
    }
  }
  return listening;
}

void Gateway::Run() {
  thread_ = std::thread([this] { loop(); });
  const auto acceptOn = [this](Listener which, const client::Socket& listener,
                               client::RefusalBytes refusal) {
    acceptors_.emplace_back([this, which, &listener, refusal = std::move(refusal)] {
      world::AcceptLoop(listener, refusal,
                        [this, which](client::Socket conn, const std::string& peer,
                                      client::Registry::Place place) {
                          admitted(which, std::move(conn), peer, std::move(place));
                        });
    });
  };
  // A TLS peer cannot read a refusal before its handshake: it sees the connection close.
  if (tlsListener_.IsOpen()) acceptOn(Listener::kTls, tlsListener_, nullptr);
  if (webListener_.IsOpen()) {
    acceptOn(Listener::kWeb, webListener_, webTls_ ? client::RefusalBytes() : webRefusal);
  }
}

void Gateway::admitted(Listener which, client::Socket conn, const std::string& peer,
                       client::Registry::Place place) {
  // Handlers are copied: what they carry goes in one shared box.
  struct Box {
    client::Socket conn;
    std::string peer;
    client::Registry::Place place;
  };
  auto box = std::make_shared<Box>(Box{std::move(conn), peer, std::move(place)});
  asio::post(shared_.io, [this, which, box] {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    ::getsockname(box->conn.Fd(), reinterpret_cast<sockaddr*>(&local), &len);
    tcp::socket s(shared_.io);
    error_code ec;
    s.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), box->conn.Fd(), ec);
    if (ec) {
      MLOG("Error starting connection for: %s, %s", box->peer, ec.message());
      return;  // the box closes the socket and frees the place
    }
    box->conn.Release();
    start(which, std::move(s), box->peer, std::move(box->place));
  });
}

void Gateway::start(Listener which, tcp::socket s, const std::string& peer,
                    client::Registry::Place place) {
  error_code ignored;
  s.set_option(asio::socket_base::keep_alive(true), ignored);
  if (config::ListenNoDelay()) s.set_option(tcp::no_delay(true), ignored);
  const std::string local = endpointText(s.local_endpoint(ignored));
  if (which == Listener::kTls) {
    std::make_shared<TlsBridge>(shared_, std::move(s), peer, std::move(place))->Start();
  } else if (webTls_) {
    std::make_shared<WebSession<TlsSocket>>(shared_, peer, local, std::move(place), std::move(s),
                                            *shared_.tls)
        ->Start();
  } else {
    std::make_shared<WebSession<tcp::socket>>(shared_, peer, local, std::move(place), std::move(s))
        ->Start();
  }
}

void Gateway::loop() {
  // A handler that throws ends only its own connection: the loop goes on.
  for (;;) {
    try {
      shared_.io.run();
      return;
    } catch (const std::exception& e) {
      MLOG("Error in web or TLS connection: %s", e.what());
    } catch (...) {
      MLOG("Error in web or TLS connection: %s", "unknown exception");
    }
  }
}

void Gateway::StopAccepting() {
  // The accept loops end once the server is asked to end, which is when this is called.
  for (std::thread& t : acceptors_) {
    if (t.joinable()) t.join();
  }
  (void)tlsListener_.Close();
  (void)webListener_.Close();
}

void Gateway::WaitIdle(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (shared_.sessions.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Gateway::Stop(std::chrono::milliseconds grace) {
  StopAccepting();
  WaitIdle(grace);
  shared_.io.stop();
  if (thread_.joinable()) thread_.join();
}

sync::Mutex gatewayMutex;  // a leaf lock
std::unique_ptr<Gateway> running GUARDED_BY(gatewayMutex);

}  // namespace

void Start() {
  auto g = std::make_unique<Gateway>();
  if (!g->Setup()) return;
  g->Run();
  sync::MutexLock lock(gatewayMutex);
  running = std::move(g);
}

void StopAccepting() {
  sync::MutexLock lock(gatewayMutex);
  if (running) running->StopAccepting();
}

void WaitIdle(std::chrono::milliseconds grace) {
  sync::MutexLock lock(gatewayMutex);
  if (running) running->WaitIdle(grace);
}

void Stop(std::chrono::milliseconds grace) {
  std::unique_ptr<Gateway> g;
  {
    sync::MutexLock lock(gatewayMutex);
    g = std::move(running);
  }
  if (g) g->Stop(grace);
}

}  // namespace morvane::gateway
