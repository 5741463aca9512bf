#include "gateway/gateway.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/registry.h"
#include "client/socket.h"
#include "client/transport.h"
#include "entities/world/world.h"
#include "gateway/origin.h"
#include "gateway/session.h"
#include "gateway/site.h"
#include "gateway/tls.h"
#include "gateway/websocket.h"
#include "gateway/wire.h"
#include "utils/config/config.h"
#include "utils/log/log.h"
#include "utils/profile/profile.h"
#include "utils/sync/mutex.h"

namespace morvane::gateway {

namespace {

// A TLS handshake, or the first HTTP request, that takes longer than this is dropped.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

// What every connection of the two listeners shares: set before the accept loops start,
// read-only after.
struct Shared {
  TlsContext tls;
  std::chrono::nanoseconds handshake = kHandshakeTimeout;
  bool webTls = false;
  Site site;
  std::optional<Origins> origins;
};

// A connection's place watched while its thread is still before its client (TLS
// handshake, HTTP session): the end of the server shuts the socket both ways, which ends
// the read or the write in progress at once; there is nobody to tell yet.
class Watched {
 public:
  Watched(client::Registry::Place& place, int fd) : place_(place) {
    member_.notify = [](std::string_view) {};
    member_.end = [this, fd] {
      ended_ = true;
      ::shutdown(fd, SHUT_RDWR);
    };
    place_.Attach(member_);
  }
  ~Watched() { Detach(); }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  // From now on the end no longer reaches the connection through this. True when it did
  // before: the socket is shut and the connection is over.
  bool Detach() {
    if (attached_) {
      attached_ = false;
      place_.Detach();
    }
    return ended_;
  }

 private:
  client::Registry::Place& place_;
  client::Member member_;
  bool attached_ = true;
  std::atomic<bool> ended_ = false;
};

// The connection's client, on this thread, with `link` between it and the socket.
void serveClient(client::Registry::Place place, client::Socket conn, const std::string& peer,
                 client::Transport transport, const std::string& how,
                 std::shared_ptr<client::Link> link) {
  MLOG("Connection from: %s", peer);
  MLOG("Transport for: %s, %s", peer, how);
  client::Options options;
  options.peer = peer;
  options.transport = transport;
  options.link = std::move(link);
  client::Serve(std::move(place), std::move(conn), std::move(options));
}

// The handshake's TLS stream on `fd`; null (logged) when it fails.
std::unique_ptr<TlsLink> handshake(const Shared& shared, int fd, const std::string& peer) {
  std::unique_ptr<TlsLink> tls;
  if (Error err = TlsLink::Accept(fd, shared.tls.get(), Clock::now() + shared.handshake, tls)) {
    MLOG("TLS handshake failed for: %s, %s", peer, err);
    return nullptr;
  }
  // What the handshake allocated and freed stays in this thread's cache otherwise, for
  // the connection's whole life.
  profile::ReleaseThreadCache();
  return tls;
}

// A connection of the TLS listener, from accept to close.
void serveTls(const Shared& shared, client::Registry::Place place, client::Socket conn,
              const std::string& peer) {
  Watched watched(place, conn.Fd());
  std::unique_ptr<TlsLink> tls = handshake(shared, conn.Fd(), peer);
  if (watched.Detach() || !tls) return;
  const std::string how = "tls " + tls->Description();
  serveClient(std::move(place), std::move(conn), peer, client::Transport::kTls, how,
              std::move(tls));
}

// A connection of the web listener, from accept to close: the page's files, then the
// game's WebSocket when it asks.
void serveWeb(const Shared& shared, client::Registry::Place place, client::Socket conn,
              const std::string& peer) {
  Watched watched(place, conn.Fd());
  std::unique_ptr<TlsLink> tls;
  if (shared.webTls) {
    tls = handshake(shared, conn.Fd(), peer);
    if (!tls) return;
  }
  Wire wire(conn.Fd(), tls.get());
  const std::string local = client::LocalText(conn.Fd());
  const WebSession session{shared.site, *shared.origins, peer, local, shared.handshake};
  std::string upgrade;
  std::string early;
  if (!session.Serve(wire, upgrade, early)) {
    // The end of the stream after the last answer.
    ::shutdown(conn.Fd(), SHUT_WR);
    return;
  }
  if (watched.Detach()) return;
  std::string how(
      client::TransportName(tls ? client::Transport::kWebTls : client::Transport::kWeb));
  if (tls) how += " " + tls->Description();
  const client::Transport transport = tls ? client::Transport::kWebTls : client::Transport::kWeb;
  auto link = std::make_shared<WebSocketLink>(std::move(tls), std::move(upgrade), std::move(early));
  serveClient(std::move(place), std::move(conn), peer, transport, how, std::move(link));
}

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

class Gateway {
 public:
  // Sets up from the settings; true when at least one listener listens.
  bool Setup();
  // Starts an accept loop per listener.
  void Run();
  void StopAccepting();

 private:
  using Serve = void (*)(const Shared&, client::Registry::Place, client::Socket,
                         const std::string&);
  void acceptOn(const client::Socket& listener, client::RefusalBytes refusal, Serve serve);

  Shared shared_;
  client::Socket tlsListener_;
  client::Socket webListener_;
  std::vector<std::thread> acceptors_;
};

bool Gateway::Setup() {
  const bool tlsWanted = portSet(config::ListenTlsPort());
  const bool webWanted = portSet(config::ListenWebPort());
  shared_.webTls = config::WebTls();
  if (!tlsWanted && !webWanted) return false;
  if (config::TlsHandshakeTimeout() > std::chrono::nanoseconds::zero()) {
    shared_.handshake = config::TlsHandshakeTimeout();
  }
  if (tlsWanted || (webWanted && shared_.webTls)) {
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
    if (shared_.webTls && !shared_.tls) {
      MLOG("Web listener off: %s", "no certificate");
    } else if (Error err = listenOn(config::ListenWebPort(), webListener_)) {
      MLOG("Error setting up web listener: %s", err);
    } else {
      const std::string dir = webDir();
      if (Error loadErr = shared_.site.Load(dir)) MLOG("Error loading web files: %s", loadErr);
      MLOG("Web files: %d from %s", static_cast<std::int64_t>(shared_.site.Size()), dir);
      std::vector<std::string> hosts;
      if (!config::ListenAddress().empty()) hosts.push_back(config::ListenAddress());
      shared_.origins.emplace(shared_.webTls ? "https" : "http", std::move(hosts),
                              config::WebOrigins());
      MLOG("Accepting web connections on: %s%s", shared_.webTls ? "https://" : "http://",
           client::LocalText(webListener_.Fd()));
      listening = true;
    }
  }
  return listening;
}

void Gateway::acceptOn(const client::Socket& listener, client::RefusalBytes refusal, Serve serve) {
  acceptors_.emplace_back([this, &listener, refusal = std::move(refusal), serve] {
    world::AcceptLoop(
        listener, refusal,
        [this, serve](client::Socket conn, const std::string& peer, client::Registry::Place place) {
          // The handshake and the HTTP session go as fast as a game connection.
          if (config::ListenNoDelay()) {
            const int on = 1;
            ::setsockopt(conn.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          }
          // A shared box: std::function needs a copyable callable.
          struct Box {
            client::Registry::Place place;
            client::Socket conn;
          };
          auto box = std::make_shared<Box>(Box{std::move(place), std::move(conn)});
          const Shared& shared = shared_;
          // Out of threads: this connection is closed and the listener goes on.
          if (Error err = world::StartThread([&shared, serve, box, peer] {
                serve(shared, std::move(box->place), std::move(box->conn), peer);
              })) {
            MLOG("Error starting connection for: %s, %s", peer, err);
          }
        });
  });
}

void Gateway::Run() {
  // A TLS peer cannot read a refusal before its handshake: it sees the connection close.
  if (tlsListener_.IsOpen()) acceptOn(tlsListener_, nullptr, serveTls);
  if (webListener_.IsOpen()) {
    acceptOn(webListener_, shared_.webTls ? client::RefusalBytes() : webRefusal, serveWeb);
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

sync::Mutex gatewayMutex;  // a leaf lock
// Never destroyed: connection threads read its shared settings until the process ends.
Gateway* running GUARDED_BY(gatewayMutex) = nullptr;

}  // namespace

void Start() {
  auto g = std::make_unique<Gateway>();
  if (!g->Setup()) return;
  g->Run();
  sync::MutexLock lock(gatewayMutex);
  running = g.release();
}

void StopAccepting() {
  sync::MutexLock lock(gatewayMutex);
  if (running) running->StopAccepting();
}

}  // namespace morvane::gateway
