#pragma once
// How much of the reply line (kMaxReplyBytes) a tool's text takes, and cutting long
// bodies so that a reply stays under it.
//
// A tool's text goes into the reply line as one JSON string, so each of its bytes
// is escaped once more there; a body inside the text is escaped twice. Sizes here
// are counted in those encoded bytes, never in raw ones: a body of quotes or
// control bytes takes up to seven times its length on the line.

#include <cstddef>
#include <string>
#include <string_view>

#include "mcp/reply.h"
#include "mcp/reply_limits.h"

namespace korvane::mcp::memory {

// What the envelope around a tool's text takes on the line, at most.
inline constexpr std::size_t kEnvelopeLineBytes = 4096;

// What a tool's text may take on the line: the cap less room for the envelope.
inline constexpr std::size_t kToolTextLineBytes = kMaxReplyBytes - kEnvelopeLineBytes;

// What a tool's text may take on the line under `limits`: its reply budget less room
// for the envelope.
std::size_t toolTextBytes(const ReplyLimits& limits);

// What a body may take on the line when it is saved: room is left beside it for its
// entity's name, type and the notices of memory_context.
inline constexpr std::size_t kBodyLineBytes = kToolTextLineBytes - (64u << 10);

// The bytes `toolText` takes on the reply line (its escaped form, quotes left out).
std::size_t lineBytes(std::string_view toolText);

// The bytes `body` takes on the reply line when a tool's text holds it as a JSON
// string (escaped twice, quotes left out); an upper bound for bytes below 0x20.
std::size_t bodyLineBytes(std::string_view body);

// The length of the longest start of `body` that takes at most `budget` bytes on the
// reply line (bodyLineBytes) and at most `maxBytes` bytes itself, never ending
// inside a UTF-8 sequence.
std::size_t bodyCut(std::string_view body, std::size_t budget, std::size_t maxBytes);

// `at` moved back to the start of the UTF-8 sequence it falls in (at most the size).
std::size_t characterStart(std::string_view text, std::size_t at);

// The end of the part of `body` one reply shows from `from` (a character's start):
// bodyCut of the rest, but never `from` itself while bytes are left, so that a reader
// who goes on from the end always advances: at least one whole character is shown
// even when it passes `budget` or `maxBytes`.
std::size_t bodyWindowEnd(std::string_view body, std::size_t from, std::size_t budget,
                          std::size_t maxBytes);

// "Body cut: bytes <from>-<to> of <total> shown; call memory_context with name and
// body_offset=<to> for the rest."
std::string bodyCutNotice(std::size_t from, std::size_t to, std::size_t total);

}  // namespace korvane::mcp::memory
