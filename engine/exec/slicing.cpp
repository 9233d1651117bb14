#include "engine/exec/slicing.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/error_detail.h"
#include "base/exact_order.h"
#include "base/str_cat.h"

namespace korvane::exec {

using values::GremlinValue;
using values::ValueKind;

SliceArguments sliceArguments(std::span<const GremlinValue> args) {
  SliceArguments out;
  out.counts = args;
  if (!args.empty() && args[0].is(ValueKind::kString)) {
    const std::string& scope = args[0].asString();
    if (scope == "local" || scope == "global") {
      out.local = scope == "local";
      out.counts = args.subspan(1);
    }
  }
  return out;
}

namespace {

Result<std::int64_t> truncatedDouble(double value) {
  const double truncated = std::trunc(value);
  if (!std::isfinite(value) || !wholeDoubleFitsInt64(truncated)) {
    setErrorDetail(strCat("A count or bound must fit a long: ", value));
    return fail(Error::UnsupportedGremlinArgument);
  }
  return static_cast<std::int64_t>(truncated);
}

}  // namespace

Result<std::int64_t> readBound(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt: return static_cast<std::int64_t>(value.asInt());
    case ValueKind::kLong: return value.asLong();
    case ValueKind::kDouble: return truncatedDouble(value.asDouble());
    default: return std::int64_t{0};
  }
}

Result<std::uint64_t> readCount(const GremlinValue& value, std::uint64_t fallback) {
  switch (value.kind()) {
    case ValueKind::kInt:
    case ValueKind::kLong:
    case ValueKind::kDouble: {
      auto count = readBound(value);
      if (!count) return fail(count.error());
      if (*count < 0) {
        setErrorDetail(strCat("A count must not be negative: ", *count));
        return fail(Error::UnsupportedGremlinArgument);
      }
      return static_cast<std::uint64_t>(*count);
    }
    default: return fallback;
  }
}

Result<Window> readWindow(std::span<const GremlinValue> counts) {
  Window window;
  if (counts.empty()) return window;
  auto low = readBound(counts[0]);
  if (!low) return fail(low.error());
  window.low = *low < 0 ? 0 : static_cast<std::uint64_t>(*low);
  if (counts.size() < 2 || !(counts[1].is(ValueKind::kInt) || counts[1].is(ValueKind::kLong) ||
                             counts[1].is(ValueKind::kDouble))) {
    return window;
  }
  auto high = readBound(counts[1]);
  if (!high) return fail(high.error());
  if (*high == -1) return window;
  if (*high < -1 || *high < *low) {
    setErrorDetail(strCat("Not a legal range: [", *low, ", ", *high, "]"));
    return fail(Error::UnsupportedGremlinArgument);
  }
  window.high = static_cast<std::uint64_t>(*high);
  return window;
}

namespace {

GremlinValue sliceItems(std::vector<GremlinValue> items, const Window& window, bool isSet) {
  const std::uint64_t size = items.size();
  const std::uint64_t low = std::min(window.low, size);
  const std::uint64_t high = window.high ? std::min(*window.high, size) : size;
  std::vector<GremlinValue> kept;
  for (std::uint64_t i = low; i < high; ++i) kept.push_back(std::move(items[i]));
  if (isSet) {
    values::Set set;
    set.items = std::move(kept);
    return GremlinValue(std::move(set));
  }
  return GremlinValue::ofList(std::move(kept));
}

GremlinValue sliceMap(const values::ValueMap& map, const Window& window) {
  const auto& entries = map.entries();
  const std::uint64_t size = entries.size();
  const std::uint64_t low = std::min(window.low, size);
  const std::uint64_t high = window.high ? std::min(*window.high, size) : size;
  values::ValueMap kept;
  // Each entry keeps its key's kind: a number or vertex key stays one.
  for (std::uint64_t i = low; i < high; ++i) kept.insertEntryOf(map, static_cast<std::size_t>(i));
  return GremlinValue(std::move(kept));
}

}  // namespace

GremlinValue sliceLocal(GremlinValue value, const Window& window) {
  switch (value.kind()) {
    case ValueKind::kList:
      return sliceItems(std::move(value.get<ValueKind::kList>().items), window, false);
    case ValueKind::kSet:
      return sliceItems(std::move(value.get<ValueKind::kSet>().items), window, true);
    case ValueKind::kMap: return sliceMap(value.get<ValueKind::kMap>(), window);
    // A path is the list of its objects here, as Gremlin iterates it.
    case ValueKind::kPath:
      return sliceItems(std::move(value.get<ValueKind::kPath>().objects), window, false);
    default: return value;
  }
}

GremlinValue tailLocal(GremlinValue value, std::uint64_t count) {
  std::uint64_t size = 0;
  switch (value.kind()) {
    case ValueKind::kList: size = value.get<ValueKind::kList>().items.size(); break;
    case ValueKind::kSet: size = value.get<ValueKind::kSet>().items.size(); break;
    case ValueKind::kMap: size = value.get<ValueKind::kMap>().entries().size(); break;
    case ValueKind::kPath: size = value.get<ValueKind::kPath>().objects.size(); break;
    default: return value;
  }
  Window window;
  window.low = size > count ? size - count : 0;
  window.high = window.low + count;
  return sliceLocal(std::move(value), window);
}

}  // namespace korvane::exec
