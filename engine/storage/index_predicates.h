#pragma once
// Which predicates a property index answers, on either layout: the orders and ranges
// its sorted keys can bound, a text prefix, and a case-blind part of a text (read
// from the index's text rows alone). The rest are read through a scan.

#include "engine/storage/predicate_kind.h"

namespace korvane::storage {

inline bool indexServesPredicate(PredicateKind kind) {
  switch (kind) {
    case PredicateKind::kEq:
    case PredicateKind::kGt:
    case PredicateKind::kGte:
    case PredicateKind::kLt:
    case PredicateKind::kLte:
    case PredicateKind::kInside:
    case PredicateKind::kBetween:
    case PredicateKind::kStartingWith:
    case PredicateKind::kContainingIgnoreCase: return true;
    default: return false;
  }
}

}  // namespace korvane::storage
