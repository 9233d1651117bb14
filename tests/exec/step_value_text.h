#pragma once
// The step tests read results in the one value text of the test support
// (support/value_text.h).

#include "support/value_text.h"

namespace korvane::exec::testing {

using korvane::testing::sortedKeysText;
using korvane::testing::unorderedText;
using korvane::testing::valuesText;
using korvane::testing::valueText;
using korvane::testing::withSortedKeys;

}  // namespace korvane::exec::testing
