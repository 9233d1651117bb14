/*
 * Finds and stores compiled scripts under one mutex: a list owns the texts in order of use, and a
 * map's keys view those texts, so a text must outlive its map entry.
 */
#include "engine/query/script_cache.h"

#include <new>
#include <utility>

namespace korvane::query {

std::shared_ptr<const PreparedScript> ScriptCache::find(std::string_view script) {
  if (script.size() > maxScriptBytes_) return nullptr;
  std::lock_guard lock(mutex_);
  auto found = byText_.find(script);
  if (found == byText_.end()) return nullptr;
  // Relinks the node without copying its string, so the iterator in the entry and the key's view
  // both stay valid.
  order_.splice(order_.begin(), order_, found->second.place);
  return found->second.prepared;
}

void ScriptCache::keep(std::string_view script, std::shared_ptr<const PreparedScript> prepared) {
  if (script.size() > maxScriptBytes_ || entries_ == 0 || !prepared) return;
  std::lock_guard lock(mutex_);
  if (byText_.contains(script)) return;
  order_.emplace_front(script);
  try {
    byText_.emplace(std::string_view(order_.front()), Entry{std::move(prepared), order_.begin()});
  } catch (const std::bad_alloc&) {
    order_.pop_front();
    throw;
  }
  while (byText_.size() > entries_) {
    // Goes before pop_back, which destroys the text this key views.
    byText_.erase(std::string_view(order_.back()));
    order_.pop_back();
  }
}

void ScriptCache::clear() {
  std::lock_guard lock(mutex_);
  byText_.clear();
  order_.clear();
}

std::size_t ScriptCache::size() const {
  std::lock_guard lock(mutex_);
  return byText_.size();
}

ScriptCache& scriptCache() {
  static ScriptCache cache;
  return cache;
}

}  // namespace korvane::query
