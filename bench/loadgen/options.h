// The load generator's settings, read from the command line once by the main thread and
// read-only afterwards (the workers share one copy).
#pragma once

#include <cstdint>
#include <string>

namespace loadgen {

// What every client does once it is in the game.
enum class Mix {
  kLook,     // LOOK, again and again
  kWalk,     // a move through an exit of the start location and the move back
  kSay,      // SAY to whoever shares the location
  kGetDrop,  // GET an item lying in the location, then DROP it
  kIdle,     // nothing for the whole run, then one LOOK each: are all still answered?
  kAll,      // LOOK, a move, the move back, SAY, GET, DROP, in turn
};

// How clients get into the game.
enum class Login {
  kAuto,    // log in; where the account does not exist yet, create it
  kLogin,   // log in only
  kCreate,  // create the account only
  kNone,    // no dialogue: the first message already counts as being in the game
};

// How clients reach the server.
enum class Transport {
  kTelnet,  // a plain TCP connection
  kTls,     // TLS on the TLS port
  kWeb,     // a WebSocket on the web port, as the browser client opens it
};

// What a client's Telnet does with the server's offers.
enum class TelnetMode {
  kRefuse,  // refuse every option; messages end at the prompt
  kAccept,  // agree to ECHO, EOR and GMCP; messages end at IAC EOR or IAC GA
};

struct Options {
  std::string host = "127.0.0.1";
  std::string port = "4001";
  int clients = 10;
  double duration_s = 10;  // used when count is 0
  std::int64_t count = 0;  // commands per client; 0: run for duration_s
  Mix mix = Mix::kLook;
  double ramp = 0;              // new connections per second; 0: as fast as allowed
  int login_concurrency = 200;  // at most this many clients in the dialogue at once
  std::string prefix = "loadgen";
  std::string password = "loadgen-password";
  std::string item = "PEBBLE";  // alias of the item the getdrop mix moves
  Login login = Login::kAuto;
  Transport transport = Transport::kTelnet;
  TelnetMode telnet = TelnetMode::kRefuse;
  std::string path = "/ws";    // the WebSocket's path on the web port
  int pid = 0;                 // server process to read memory and threads of; 0: none
  int threads = 0;             // 0: half the cores, at most 8
  double think_ms = 0;         // pause between a reply and the next command
  int stall = 0;               // this many clients stop reading once in the game
  double timeout_s = 30;       // longest wait for any one reply
  double login_timeout_s = 0;  // longest wait for every client to be in; 0: derived
  bool spread = false;         // first commands spread over one think pause
  bool quickack = false;       // acknowledge every read at once (diagnosis of Nagle stalls)
  bool quit = true;            // leave through QUIT and menu option 3 at the end
  bool json = false;
  bool verbose = false;
};

}  // namespace loadgen
