// What the query budget charges for a value is what the value takes from the
// allocator: a budget that counted a quarter of it let one query hold four times its
// budget, and all queries together far more than the machine has.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/values/gremlin_value.h"
#include "engine/values/value_size.h"
#include "support/heap_watch.h"

namespace korvane::values {
namespace {

GremlinValue text(std::size_t length, char fill = 'x') {
  return GremlinValue::ofString(std::string(length, fill));
}

// What a query builds, pass after pass: project('a','b').by(identity()).by(identity()).
GremlinValue doubledMap(int depth) {
  GremlinValue value = GremlinValue::ofInt(1);
  for (int i = 0; i < depth; ++i) {
    ValueMap map;
    map.insert("a", value);
    map.insert("b", std::move(value));
    value = GremlinValue(std::move(map));
  }
  return value;
}

GremlinValue person(std::uint64_t id) {
  Vertex vertex;
  vertex.id = id;
  vertex.label = "person";
  vertex.properties.insert("name", text(24, 'n'));
  vertex.properties.insert("age", GremlinValue::ofInt(29));
  return GremlinValue(std::move(vertex));
}

struct Shape {
  const char* name;
  GremlinValue value;
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  std::vector<GremlinValue> numbers;
  for (int i = 0; i < 20000; ++i) numbers.push_back(GremlinValue::ofInt(i));
  out.push_back({"a list of numbers", GremlinValue::ofList(std::move(numbers))});
  out.push_back({"maps doubled 14 times", doubledMap(14)});
  std::vector<GremlinValue> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back(text(40 + i % 60));
  out.push_back({"a list of texts", GremlinValue::ofList(std::move(texts))});
  out.push_back({"one long text", text(3u << 20)});
  // Past a handful of keys a map keeps an index with copies of its keys.
  ValueMap wide;
  for (int i = 0; i < 3000; ++i) wide.insert("key-number-" + std::to_string(i), text(20));
  out.push_back({"a map of many long keys", GremlinValue(std::move(wide))});
  // group() keys its map by values, kept beside their texts.
  ValueMap grouped;
  for (int i = 0; i < 2000; ++i) {
    grouped.appendKeyed(person(static_cast<std::uint64_t>(i)), "v" + std::to_string(i),
                        GremlinValue::ofList({GremlinValue::ofLong(i)}));
  }
  out.push_back({"a map keyed by vertices", GremlinValue(std::move(grouped))});
  std::vector<GremlinValue> people;
  for (int i = 0; i < 5000; ++i) people.push_back(person(static_cast<std::uint64_t>(i)));
  out.push_back({"a list of vertices", GremlinValue::ofList(std::move(people))});
  Path path;
  for (int i = 0; i < 3000; ++i) {
    path.objects.push_back(person(static_cast<std::uint64_t>(i)));
    path.labels.push_back({"step-label-" + std::to_string(i)});
  }
  out.push_back({"a labelled path", GremlinValue(std::move(path))});
  BulkSet bulk;
  for (int i = 0; i < 5000; ++i) bulk.entries.push_back({Box<GremlinValue>(text(30)), 2});
  out.push_back({"a bulk set", GremlinValue(std::move(bulk))});
  return out;
}

// The charge for a copy of each value against what making the copy took from the
// allocator (under AddressSanitizer the bytes asked for, without the sanitizer's own
// padding; otherwise glibc's blocks). The charge counts glibc's block sizes, so it
// may run above the bytes asked for, by at most half; it never falls below nine
// tenths of them.
TEST(ValueHeapTest, TheChargeIsWhatTheAllocatorGaveWithinAStatedFactor) {
  for (const Shape& shape : shapes()) {
    const std::uint64_t before = korvane::testing::liveHeapBytes();
    auto copy = std::make_unique<GremlinValue>(shape.value);
    const std::uint64_t taken = korvane::testing::liveHeapBytes() - before;
    const std::uint64_t charged = approximateValueBytes(*copy);
    EXPECT_GE(charged * 10, taken * 9)
        << shape.name << ": charged " << charged << ", taken " << taken;
    EXPECT_LE(charged * 2, taken * 3)
        << shape.name << ": charged " << charged << ", taken " << taken;
  }
}

TEST(ValueHeapTest, SpareCapacityCounts) {
  std::vector<GremlinValue> items;
  items.reserve(10000);
  items.push_back(GremlinValue::ofInt(1));
  const GremlinValue roomy = GremlinValue::ofList(std::move(items));
  EXPECT_GE(approximateValueBytes(roomy), 10000 * sizeof(GremlinValue));
  std::string reserved = "x";
  reserved.reserve(1u << 20);
  EXPECT_GE(approximateValueBytes(GremlinValue::ofString(std::move(reserved))), 1u << 20);
  // A short text lives inside its value.
  EXPECT_EQ(approximateValueBytes(text(15)), sizeof(GremlinValue));
  EXPECT_EQ(heapBlockBytes(0), 0u);
  EXPECT_EQ(heapBlockBytes(1), 32u);
  EXPECT_EQ(heapBlockBytes(24), 32u);
  EXPECT_EQ(heapBlockBytes(25), 48u);
}

}  // namespace
}  // namespace korvane::values
