#pragma once
// How large the replies of the memory tools are made. A reply is read by an
// assistant, which reads far less than a transport carries: each reply keeps to a
// budget (a setting, up to kMaxReplyBytes), lists stop at it in pages, and a long
// body in a list row or beside another entity is shown as a short preview with its
// whole size and a notice naming how to read it all.

#include <cstddef>

#include "mcp/reply.h"

namespace korvane::mcp {

inline constexpr std::size_t kDefaultReplyBytes = 256u << 10;
// Below this a reply could not hold one row with its notices.
inline constexpr std::size_t kMinReplyBytes = 16u << 10;
inline constexpr std::size_t kDefaultPreviewBytes = 1024;
inline constexpr std::size_t kMaxPreviewBytes = 64u << 10;

struct ReplyLimits {
  // The bytes one reply line may take, from kMinReplyBytes to kMaxReplyBytes.
  std::size_t replyBytes = kDefaultReplyBytes;
  // The bytes of a body a list row or a neighbour shows; a longer one is cut.
  std::size_t previewBytes = kDefaultPreviewBytes;
};

}  // namespace korvane::mcp
