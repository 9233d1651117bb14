#pragma once
// The label text of the edges an iterator yields: the caller's text when it named a
// label, else the dictionary's name, looked up again only when the label id changes.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::storage::layout_b {

class EdgeLabelCache {
 public:
  explicit EdgeLabelCache(std::string_view label) : fixed_(!label.empty()), label_(label) {}

  // Sets `edge.label` for the label id carried by `edge.edgeId`.
  Result<void> fill(LayoutBStore& store, Transaction txn, EdgeEntry& edge) {
    const std::uint16_t labelId = labelIdOf(edge.edgeId);
    if (!fixed_ && labelId != cachedLabelId_) {
      auto name = store.labelName(txn, Table::kEdgeLabelDict, labelId);
      if (!name) return fail(name.error());
      label_ = name->value_or(std::string_view());
      cachedLabelId_ = labelId;
    }
    edge.label = label_;
    return {};
  }

 private:
  bool fixed_;
  std::string label_;
  std::uint16_t cachedLabelId_ = 0;  // 0 is never a label id
};

}  // namespace korvane::storage::layout_b
