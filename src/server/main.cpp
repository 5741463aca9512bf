// The entry point: the start-up sequence, then the listener for the life of the process.
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "client/client.h"
#include "client/registry.h"
#include "driver/names.h"
#include "driver/throttle.h"
#include "entities/mobile/player/moderation.h"
#include "entities/mobile/player/playerfile.h"
#include "entities/mobile/player/playerlist.h"
#include "entities/world/world.h"
#include "gateway/gateway.h"
#include "server/handover.h"
#include "server/init.h"
#include "state/restore.h"
#include "state/state.h"
#include "utils/config/config.h"
#include "utils/errors/error.h"
#include "utils/log/log.h"
#include "utils/recordjar/loader.h"
#include "utils/recordjar/paths.h"
#include "utils/restart/restart.h"
#include "utils/shutdown/shutdown.h"
#include "utils/stats/stats.h"
#include "utils/version/version.h"

namespace {

// Runs one start-up step. A step reports its own failures; whatever happens, start-up
// goes on with the next one.
template <class F>
void step(const char* name, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    MLOG("Error during %s: %s", name, e.what());
  } catch (...) {
    MLOG("Error during %s: %s", name, "unknown exception");
  }
}

// Every connection holds a descriptor: raise the soft limit on open files as far as the
// hard limit allows, so that the number of players is bounded by the system and not by a
// default soft limit of 1,024. Only a failure is logged: the start-up log is otherwise
// left as it is.
void raiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
    MLOG("Error reading open file limit: %s", morvane::Error::FromErrno(errno));
    return;
  }
  if (lim.rlim_cur == lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    MLOG("Error raising open file limit: %s", morvane::Error::FromErrno(errno));
  }
}

// The longest the end of the server waits for its connections to close. Each needs at
// most its goodbye's wait for the peer (5 s); one that takes longer (a stalled peer) is
// cut when the process ends.
constexpr auto kEndWait = std::chrono::seconds(10);

// The server was asked to end: every connection is told and ends as if its user had
// left (a player in the world quits), and the end waits for them, at most kEndWait.
void endConnections() {
  if (const int sig = morvane::shutdown::Signal()) {
    MLOG("Shutting down on signal %d (%s)", sig, ::strsignal(sig));
  }
  morvane::client::Registry& connections = morvane::client::Connections();
  MLOG("Closing %d connections", connections.Count());
  connections.EndAll();
  // A connection waiting to have a password checked ends now, not after its wait.
  morvane::driver::LoginFailures().EndWaits();
  const auto deadline = std::chrono::steady_clock::now() + kEndWait;
  while (connections.Count() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (const std::size_t left = connections.Count()) {
    MLOG("Gave up waiting for %d connections", left);
  }
}

// With State.File set: opens the state store beside the data and brings the world loaded
// from the data files to the state it keeps. Without it nothing is kept.
void openState() {
  const std::string& file = morvane::config::StateFile();
  if (file.empty()) return;
  const std::string path = morvane::recordjar::JoinPath(morvane::config::DataDir(), file);
  if (const morvane::Error err =
          morvane::state::Open(path, morvane::config::StateFlushInterval())) {
    MLOG("State store: cannot open %s: %s; nothing will be kept", path, err);
    return;
  }
  morvane::state::RestoreWorld();
}

}  // namespace

int main(int argc, char** argv) {
  // From the first line on, the log is written by a thread of its own: a standard error
  // that takes nothing for a while holds up no player.
  morvane::log::Start();
  // A write to a connection that the peer has closed must fail with an error, not end
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT end the server cleanly; a second one ends it at once.
  morvane::shutdown::HandleSignals();
  // SIGHUP restarts the server in place; RESTART runs the program found where this one
  // was started from.
  morvane::restart::HandleSignal();
  morvane::restart::RecordProgram();
  morvane::server::InitialiseServer();

  std::string version = morvane::version::kBuildLabel;
  if (version.empty()) version = "Unknown Build";
  MLOG("Starting Morvane server...");
  MLOG("Morvane version: %s", version);
  // Started by a restart: the previous process's listeners and connections.
  step("taking over", [argc, argv] { morvane::server::TakeOver(argc, argv); });

  step("reading settings", [] { morvane::config::Read(); });
  if (const std::int64_t bytes = morvane::config::LogQueue(); bytes > 0) {
    morvane::log::SetQueueLimit(static_cast<std::size_t>(bytes));
  }
  if (morvane::config::GameHelp()) morvane::server::RegisterHelp();
  step("starting statistics", [] {
    const auto players = [] {
      return static_cast<std::int64_t>(morvane::player::PlayerList.Length());
    };
    morvane::stats::Start(players);
    morvane::client::CountPlayersWith(players);
  });
  step("loading data", [] { morvane::recordjar::LoadDir(morvane::config::DataDir()); });
  // Without a writable players directory the whole creation dialogue runs and then fails:
  // say so now. The server starts anyway, for the accounts that exist.
  if (const morvane::Error err =
          morvane::player::CheckPlayersDirectory(morvane::config::DataDir())) {
    MLOG("Warning: players directory %s is not writable: %s; account creation will fail",
         morvane::player::PlayersDirectory(), err);
  }
  step("tidying player files", [] { morvane::player::RemoveTemporaries(); });
  step("opening the state store", openState);
  if (morvane::config::NameSpoofCheck()) {
    step("indexing player names", [] { morvane::driver::LoadNames(); });
  }
  if (morvane::config::Moderation()) {
    step("reading bans", [] { morvane::player::Moderated().Load(); });
  }

  // Every connection takes a descriptor: allow as many as the system lets this process.
  raiseOpenFileLimit();
  step("starting the TLS and web listeners", [] { morvane::gateway::Start(); });
  step("taking back connections", [] { morvane::server::Resume(); });
  step("listening", [] {
    morvane::world::World world(morvane::config::ListenAddress(), morvane::config::ListenPort());
    world.OnRestart([] { step("restarting", [] { morvane::server::RestartIfDue(); }); });
    world.Genesis();
  });
  if (morvane::shutdown::Requested()) {
    // No new TLS or web connections while the others end.
    step("stopping the TLS and web listeners", [] { morvane::gateway::StopAccepting(); });
    step("ending connections", endConnections);
  }
  // Everything the players did, their leaving included, is on disk before the end.
  step("closing the state store", [] { morvane::state::Close(); });

  MLOG("Morvane server ending");
  // Everything logged is written before the end.
  morvane::log::Stop();
  // Connection threads may still be running: end the process without destroying the
  // objects they use.
  std::fflush(nullptr);
  std::quick_exit(0);
}
