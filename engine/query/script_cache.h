#pragma once
// Scripts parsed and compiled before, by their exact text: a client that sends the
// same script again (a dashboard's query, a driver's repeated request) skips the
// parser and the compiler. Only scripts without bindings are kept (bindings change
// what a script compiles to), none while a test's step stand-in is installed, and
// none longer than the cache's text limit. Bounded by its entries; the one used least
// recently goes first. Safe for concurrent use: a compiled traversal is immutable.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/gremlin/compiled_traversal.h"
#include "engine/values/step.h"

namespace korvane::query {

// A script parsed and compiled once: the server authorises this traversal and then
// runs the very same one.
struct PreparedScript {
  values::Bytecode bytecode;
  gremlin::CompiledRef traversal;
};

class ScriptCache {
 public:
  static constexpr std::size_t kDefaultEntries = 512;
  static constexpr std::size_t kDefaultMaxScriptBytes = 16 * 1024;

  explicit ScriptCache(std::size_t entries = kDefaultEntries,
                       std::size_t maxScriptBytes = kDefaultMaxScriptBytes)
      : entries_(entries), maxScriptBytes_(maxScriptBytes) {}

  // The script compiled from exactly `script`, when kept.
  std::shared_ptr<const PreparedScript> find(std::string_view script);
  // Keeps `prepared` for `script` when the script is short enough; the least recently
  // used entry goes when the cache is full. Out of memory leaves the cache as it was
  // and reaches the caller as std::bad_alloc, as the parser's does: the request then
  // answers OutOfMemory rather than running on as if nothing had failed.
  void keep(std::string_view script, std::shared_ptr<const PreparedScript> prepared);

  // Forgets every script kept.
  void clear();
  std::size_t size() const;
  std::size_t maxScriptBytes() const { return maxScriptBytes_; }

 private:
  using Order = std::list<std::string>;
  struct Entry {
    std::shared_ptr<const PreparedScript> prepared;
    Order::iterator place;
  };

  std::size_t entries_;
  std::size_t maxScriptBytes_;
  mutable std::mutex mutex_;
  // Most recently used first; the map's keys view these strings' texts.
  Order order_;
  std::unordered_map<std::string_view, Entry> byText_;
};

// The cache prepareGremlinScript uses.
ScriptCache& scriptCache();

}  // namespace korvane::query
