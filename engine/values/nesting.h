#pragma once
// How deep arguments may nest (lists in lists, traversals in arguments). Parsing
// refuses deeper input with NestingTooDeep so that no later recursive pass (free,
// copy, normalise, encode) can run out of stack on text a client sent.

namespace korvane::query {

inline constexpr int kMaxNestingDepth = 64;

}  // namespace korvane::query
