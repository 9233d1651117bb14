#pragma once
// The listener's accept thread. It accepts on the TCP and local sockets, admits
// connections up to the cap (listener_limits.h) and holds each new one — on one
// epoll set, without a thread of its own — until its first message is complete:
// a whole TESK frame, a WebSocket upgrade head up to its blank line, or a JSON line
// with content. Then it hands the connection over to be served on a thread. A
// connection that sends 16 KiB (kPreLoginMessageLimit) without completing its first
// message is handed over as it stands, with the rest of its deadline, so large first
// frames are not buffered here.
//
// A held connection is closed without a reply when its first message is not
// complete at the frame deadline, when it closes or fails, and when its first TESK
// header breaks a framing rule (magic, version 3, payload length at most 64 MiB) —
// so a "GREM" stream ends once 28 bytes have arrived.
//
// On a TLS port the bytes are the TLS handshake, which the connection's own thread
// must read: a connection is held, its bytes peeked at and left in place, until
// its first TLS record is complete (or its first byte shows it is no TLS handshake
// at all, which the TLS layer answers); the handshake and the first plaintext
// message then happen on its thread, each within the frame timeout.
//
// Running out of descriptors (EMFILE, ENFILE) or kernel memory never makes the loop
// spin: a spare descriptor is given up to accept and close the waiting connection,
// and accepting pauses briefly. Refusals are logged at most once a second, with a
// count of those in between.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "server/net/connection_sniff.h"
#include "server/net/listener_limits.h"

namespace korvane::server::net {

enum class Transport : std::uint8_t { kTcp, kLocalSocket };

using SteadyTime = std::chrono::steady_clock::time_point;

// A connection whose first message is complete (or that sent 16 KiB trying).
struct ReadyConnection {
  int fd = -1;  // blocking from here on; owned by the receiver
  Transport transport = Transport::kTcp;
  // A loopback TCP peer or a local socket peer.
  bool trustedPeer = true;
  // Whom failed logins are counted against: "loopback" for every loopback TCP
  // peer (one host), the address for other TCP peers, "local uid <n>" for local
  // socket peers.
  std::string peer;
  ConnectionMode mode = ConnectionMode::kUndecided;
  // Every byte received so far; starts with the sniffed four.
  std::string received;
  // Whether `received` holds the whole first message; when not, the deadline
  // by which the rest must arrive.
  bool complete = true;
  SteadyTime deadline;
  // A connection to the TLS port: nothing was read yet (`received` is empty and
  // `mode` undecided); the TLS handshake comes first.
  bool tls = false;
};

struct ReceptionSockets {
  int tcp = -1;
  int local = -1;  // -1: none
  int wake = -1;   // readable: stop
  // The TCP socket speaks TLS.
  bool tcpTls = false;
};

class Reception {
 public:
  using ReadyFunction = std::function<void(ReadyConnection)>;
  using OpenCounter = std::function<std::size_t()>;

  // `openCount` answers how many connections are open now, held ones included;
  // `onAdmitted` is called for each connection admitted (before it is held) and
  // `onClosed` for each held connection closed here. `onReady` takes over the
  // connection (and its place in the count).
  Reception(ReceptionSockets sockets, ConnectionLimits limits, OpenCounter openCount,
            std::function<void()> onAdmitted, std::function<void()> onClosed,
            ReadyFunction onReady);
  ~Reception();
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  // Creates the epoll set and the spare descriptor and watches the sockets; run
  // only after this succeeded. Errors: the failed call's, as errorFromSocketErrno
  // names it (SocketFailed for the rest), logged.
  Result<void> prepare();

  // Runs until the wake descriptor becomes readable (true) or accepting fails for
  // good (false, logged). Every connection still held is closed when it returns.
  bool run();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether the first message in `bytes` (mode chosen by its first four bytes) is
// complete, incomplete, or breaks a framing rule.
enum class FirstMessage : std::uint8_t { kIncomplete, kComplete, kViolation };
FirstMessage firstMessageStatus(std::string_view bytes);

// Whether the bytes begin with a complete TLS record, or cannot begin a TLS
// handshake (kViolation: the TLS layer answers it with its alert).
FirstMessage firstTlsRecordStatus(std::string_view bytes);

}  // namespace korvane::server::net
