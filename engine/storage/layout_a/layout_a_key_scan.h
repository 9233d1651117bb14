#pragma once
// The property names of one element: the keys under its prefix, without it, in byte
// order, after a name the caller puts first (an edge's "weight", which lives in its
// record rather than in a row).

#include <optional>
#include <string>
#include <utility>

#include "engine/storage/layout_a/layout_a_store.h"

namespace korvane::storage::layout_a {

class PropertyKeyScan final : public StoreIterator<std::string> {
 public:
  PropertyKeyScan(Cursor cursor, std::string prefix, std::optional<std::string> first = {})
      : cursor_(std::move(cursor)), prefix_(std::move(prefix)), first_(std::move(first)) {}

  Result<std::optional<std::string>> next() override {
    if (first_) return std::exchange(first_, std::nullopt);
    if (done_) return std::optional<std::string>();
    auto row = started_ ? cursor_.next() : cursor_.seek(prefix_);
    started_ = true;
    if (!row) return fail(row.error());
    if (!*row || !(*row)->key.starts_with(prefix_)) {
      done_ = true;
      return std::optional<std::string>();
    }
    return std::optional<std::string>(std::string((*row)->key.substr(prefix_.size())));
  }

 private:
  Cursor cursor_;
  std::string prefix_;
  std::optional<std::string> first_;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace korvane::storage::layout_a
