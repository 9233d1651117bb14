#pragma once
// The connections the HTTP transport serves at a time, and which of them give way
// to a newcomer.
//
// A peer can hold a connection without having shown anything: before its head has
// come whole, while its body is still on its way (open and public mode) or its token
// has not been accepted (guarded mode), and once it has been answered early and only
// drains. Such connections are "unproven": together they hold at most their share of
// the slots, and when a new connection finds no room the oldest of them is told to
// end (its socket is shut down and its ending flag set, which also ends a wait for a
// token check). The other slots are kept for requests that have proven themselves (a
// request read whole, or the token accepted); those end on their own, and a newcomer
// waits for one of them only when every slot is theirs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/posix.h"
#include "mcp/http/http_transport.h"

namespace korvane::mcp::http {

// The peer's address as a key for counting its connections, and whether it is on
// this machine (loopback peers are not counted per address).
struct PeerAddress {
  std::string key;
  bool loopback = false;
};

class ConnectionSlots {
 public:
  ConnectionSlots(const HttpLimits& limits, HttpGauges* gauges);

  // Called with a connection waiting to be accepted: true once there is room for it,
  // false when there was none within `wait`. Without room, the oldest unproven
  // connection is told to end, one at a time.
  bool makeRoom(std::chrono::milliseconds wait);

  // Tells every unproven connection to end: at a stop, a TLS handshake in progress or
  // a wait for a token check does not look at the stop flag.
  void endUnproven();

  // A slot taken: its number, and the flag set when the connection is told to end.
  struct Ticket {
    std::uint64_t order = 0;
    std::shared_ptr<const std::atomic<bool>> ending;
  };

  // Takes a slot for a connection just accepted on `fd` (which stays the caller's);
  // none when its address holds all it may, or memory ran out. The slot is unproven,
  // and before its head.
  std::optional<Ticket> take(const PeerAddress& peer, int fd);

  // The connection's head arrived whole. False when it was told to end.
  bool headArrived(std::uint64_t order);
  // The connection proved itself: its slot no longer gives way. False when it was told
  // to end.
  bool proven(std::uint64_t order);
  // The connection was answered before its request was read whole and only drains
  // now: its slot gives way again.
  void answered(std::uint64_t order);
  void release(const PeerAddress& peer, std::uint64_t order);

 private:
  enum class Stage : std::uint8_t { kBeforeHead, kUnproven, kProven };
  struct Entry {
    // A descriptor of its own, so that the socket can be shut down from here however
    // far the connection's thread has come with its own.
    UniqueFd socket;
    std::shared_ptr<std::atomic<bool>> ending;
    Stage stage = Stage::kBeforeHead;
  };

  bool hasRoom() const;
  void publish();
  void tellToEnd(Entry& entry);
  void setStage(Entry& entry, Stage stage);

  const HttpLimits& limits_;
  HttpGauges* const gauges_;
  const std::size_t maxUnproven_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::string, std::size_t> perPeer_;
  // By the order of acceptance.
  std::map<std::uint64_t, Entry> connections_;
  std::uint64_t nextOrder_ = 0;
  std::size_t beforeHead_ = 0;
  // Before the head included.
  std::size_t unproven_ = 0;
  // Told to end and not yet released.
  std::size_t ending_ = 0;
};

}  // namespace korvane::mcp::http
