#pragma once
// A local socket listener run by another user: a child process that binds `path`,
// takes on `uid` before it listens (the user the kernel reports to a client that
// connects), accepts one connection and reports how many bytes the first read of it
// brought (0 when the client closed without sending anything). It plays a user who
// took a server's socket path while no server held it.
//
// Changing user takes root; where that is not possible, started() is false and
// whyNot() says why, for the test to skip with. The child never outlives the object.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "base/posix.h"

namespace korvane::testing {

class ForeignListener {
 public:
  static constexpr uid_t kNobody = 65534;

  ForeignListener(const std::string& path, uid_t uid = kNobody);
  ~ForeignListener();
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  bool started() const { return started_; }
  const std::string& whyNot() const { return whyNot_; }

  // Waits for the child's report: the bytes of the first read of the one connection
  // it accepted. Nothing when no connection came within the child's limit (30 s) or
  // the child failed.
  std::optional<std::size_t> bytesReceived();

 private:
  pid_t child_ = -1;
  bool started_ = false;
  std::string whyNot_;
  UniqueFd report_;
};

}  // namespace korvane::testing
