/*
 * Maps ids from the input to vertex ids of the store. The labelled map keeps one table per
 * lowercased label, the text map a single table, and the stored index fills a labelled map by
 * scanning the vertices already in the database. Lookups tell "not found", an empty optional,
 * apart from an error.
 */
#include "import/id_map.h"

#include "import/csv_fields.h"

namespace korvane::import {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

LabelledIdMap::Ids& LabelledIdMap::forLabel(std::string_view label) {
  // The returned reference stays valid while other labels are added, since unordered_map never
  // moves its elements. "Person" and "PERSON" share one table.
  return labels_[lowerAscii(label)];
}

Result<std::optional<std::uint64_t>> LabelledIdMap::find(std::string_view label,
                                                         std::uint64_t externalId) const {
  if (!label.empty()) {
    auto ids = labels_.find(lowerAscii(label));
    if (ids == labels_.end()) return std::optional<std::uint64_t>();
    auto found = ids->second.find(externalId);
    if (found == ids->second.end()) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(found->second);
  }
  std::optional<std::uint64_t> match;
  // Every label has to be searched, as a second hit is what proves ambiguity: id 5 under both
  // "person" and "company" fails, under one of them it gives that vertex.
  for (const auto& [name, ids] : labels_) {
    auto found = ids.find(externalId);
    if (found == ids.end()) continue;
    if (match) return fail(Error::EdgeEndpointAmbiguous);
    match = found->second;
  }
  return match;
}

void TextIdMap::putFirst(std::string_view id, std::uint64_t vertexId) {
  if (ids_.find(id) != ids_.end()) return;
  ids_.emplace(std::string(id), vertexId);
}

std::optional<std::uint64_t> TextIdMap::find(std::string_view id) const {
  auto found = ids_.find(id);
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

Result<StoredIdIndex> StoredIdIndex::build(storage::GraphStore& graph, storage::Transaction txn,
                                           std::string_view property) {
  StoredIdIndex index;
  auto labels = graph.labelCounts(txn, storage::ElementKind::kVertex);
  if (!labels) return fail(labels.error());
  for (const storage::LabelCount& label : *labels) {
    auto vertices = graph.verticesByLabel(txn, label.label, nullptr);
    if (!vertices) return fail(vertices.error());
    LabelledIdMap::Ids& ids = index.ids_.forLabel(label.label);
    for (;;) {
      auto next = (*vertices)->next();
      if (!next) return fail(next.error());
      if (!*next) break;
      auto value = graph.getVertexProperty(txn, **next, property);
      if (!value) return fail(value.error());
      if (!*value) continue;
      std::optional<std::uint64_t> externalId;
      // The integer 7 and the text "7" lead to the same key; negative integers and other values
      // are skipped.
      if ((*value)->isIntegral() && (*value)->asInt() >= 0) {
        externalId = static_cast<std::uint64_t>((*value)->asInt());
      } else if ((*value)->isText()) {
        externalId = readExternalId((*value)->bytes());
      }
      if (!externalId) continue;
      auto [slot, added] = ids.emplace(*externalId, **next);
      // Comparing vertex ids makes the result independent of the order in which the scan returns
      // them, also where two labels differ only in case.
      if (!added && **next > slot->second) slot->second = **next;
    }
  }
  return index;
}

}  // namespace korvane::import
