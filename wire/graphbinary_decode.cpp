/*
 * Decodes GraphBinary, the binary serialisation of Gremlin, into values and step lists. ByteCursor
 * supplies bounds-checked reads that advance one position shared by all the methods.
 * GraphBinaryDecoder::value reads a type code and a flag, then dispatches; compound types call it
 * again for their parts. Traversals arrive either as step records, read by steps(), or as nested
 * lists, converted by stepsFromLists, and both end as the same Bytecode. The entry points at the
 * end run the decoder inside guarded(), and after an error the cursor stays where decoding
 * stopped.
 */
#include "wire/graphbinary_decode.h"

#include <cstdio>
#include <new>

#include "base/byte_order.h"
#include "base/checked_math.h"
#include "base/civil_date.h"
#include "base/log.h"
#include "base/log_scopes.h"

namespace korvane::wire {

using values::Bytecode;
using values::GremlinValue;
using values::Step;
using values::StepList;
using values::ValueKind;
using values::ValueMap;

// Like the other reads of the cursor, this tests the bytes left before it moves, so a failed read
// leaves the position unchanged.
Result<std::uint8_t> ByteCursor::u8() {
  if (remaining() < 1) return fail(Error::EndOfStream);
  return static_cast<std::uint8_t>(bytes_[position_++]);
}

Result<std::uint32_t> ByteCursor::u32() {
  if (remaining() < 4) return fail(Error::EndOfStream);
  const std::uint32_t v = loadBe32(bytes_.data() + position_);
  position_ += 4;
  return v;
}

Result<std::uint64_t> ByteCursor::u64() {
  if (remaining() < 8) return fail(Error::EndOfStream);
  const std::uint64_t v = loadBe64(bytes_.data() + position_);
  position_ += 8;
  return v;
}

// The result is a view into the cursor's buffer, so a caller that keeps the bytes has to copy
// them.
Result<std::string_view> ByteCursor::take(std::size_t count) {
  if (remaining() < count) return fail(Error::EndOfStream);
  std::string_view out = bytes_.substr(position_, count);
  position_ += count;
  return out;
}

namespace {

// Reads text that has only a length in front, with no type code or flag. The length is a signed
// int on the wire: FF FF FF FF means -1 and is a malformed request, whereas a positive length
// beyond the input is EndOfStream. Nothing is copied until take() has confirmed the bytes are
// there.
Result<std::string> bareText(ByteCursor& cursor) {
  auto length = cursor.u32();
  if (!length) return fail(length.error());
  if (static_cast<std::int32_t>(*length) < 0) return fail(Error::MalformedRequest);
  auto bytes = cursor.take(*length);
  if (!bytes) return fail(bytes.error());
  return std::string(*bytes);
}

// A count read as unsigned, so a negative one is too large.
Result<std::uint32_t> boundedCount(ByteCursor& cursor, std::uint32_t limit) {
  auto n = cursor.u32();
  if (!n) return fail(n.error());
  // The limit itself is still allowed. Callers reserve memory by the returned count, so this check
  // has to come first.
  if (*n > limit) return fail(Error::MalformedRequest);
  return *n;
}

// The enumerations whose constants are no texts here (published GraphBinary codes).
constexpr std::uint8_t kColumnCode = 0x17;
// Has no case of its own in value(), so a direction decodes to plain text; map() compares the raw
// code to tell it from an ordinary string key.
constexpr std::uint8_t kDirectionCode = 0x18;
constexpr std::uint8_t kTokenCode = 0x20;

// Dates: milliseconds (Date, Timestamp), or a civil date and time with an offset.
constexpr std::uint8_t kDateCode = 0x04;
constexpr std::uint8_t kTimestampCode = 0x05;
constexpr std::uint8_t kOffsetDateTimeCode = 0x88;

bool isIdKind(const GremlinValue& v) { return v.is(ValueKind::kInt) || v.is(ValueKind::kLong); }

// Call only after isIdKind has accepted the value, since whatever is not an int is read as a long.
// An int is widened with its sign, so -1 stays -1.
std::int64_t idOf(const GremlinValue& v) { return v.is(ValueKind::kInt) ? v.asInt() : v.asLong(); }

// Gate in front of the switch in value(). Accepted codes without a case there, such as 0x16 or
// 0x2E, are decoded as enumerations, so adding a code here without a case makes its payload be
// read as one nested value. The null code 0xFE is missing because value() deals with it earlier.
bool acceptedCode(std::uint8_t code) {
  switch (code) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x11:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2E:
    case kOffsetDateTimeCode: return true;
    default: return false;
  }
}

// Holds a reference to the caller's cursor, so what is read here also moves the caller's position.
// Methods other than value() and offsetDateTime() receive a depth and pass it on unchanged,
// because value() does the counting.
class GraphBinaryDecoder {
 public:
  explicit GraphBinaryDecoder(ByteCursor& cursor) : cursor_(cursor) {}

  Result<GremlinValue> value(int depth);
  Result<StepList> steps(int depth);

 private:
  // Reads a count and then that many complete values, each with its own code and flag. Used for
  // lists, sets and the arguments of predicates. The reservation is bounded by
  // kMaxGraphBinaryCount, not by the bytes left.
  Result<std::vector<GremlinValue>> elements(int depth) {
    auto n = boundedCount(cursor_, kMaxGraphBinaryCount);
    if (!n) return fail(n.error());
    std::vector<GremlinValue> items;
    items.reserve(*n);
    for (std::uint32_t i = 0; i < *n; ++i) {
      auto item = value(depth);
      if (!item) return fail(item.error());
      items.push_back(std::move(*item));
    }
    return items;
  }
  Result<GremlinValue> map(int depth);
  Result<GremlinValue> edge(int depth);
  Result<GremlinValue> vertex(int depth);
  Result<GremlinValue> path(int depth);
  Result<GremlinValue> bulkSet(int depth);
  Result<GremlinValue> offsetDateTime();

  ByteCursor& cursor_;
};

Result<GremlinValue> GraphBinaryDecoder::map(int depth) {
  auto n = boundedCount(cursor_, kMaxGraphBinaryCount);
  if (!n) return fail(n.error());
  ValueMap map;
  for (std::uint32_t i = 0; i < *n; ++i) {
    // Maps are keyed by text: a T key is its name ("id", "label"), a Direction key
    // the end of a mergeE map it names ("from" for OUT, "to" for IN).
    const std::size_t keyAt = cursor_.position();
    auto keyCode = cursor_.u8();
    if (!keyCode) return fail(keyCode.error());
    // The code was only peeked at; value() has to begin on it again to decode the key.
    cursor_.seek(keyAt);
    auto key = value(depth);
    if (!key) return fail(key.error());
    auto item = value(depth);
    if (!item) return fail(item.error());
    std::string text;
    if (key->is(ValueKind::kString)) {
      text = std::move(key->get<ValueKind::kString>());
      // The test is on the wire code, not on the text, so an ordinary string key "OUT" keeps its
      // spelling.
      if (*keyCode == kDirectionCode) {
        if (text == "OUT") text = "from";
        if (text == "IN") text = "to";
      }
    } else if (const auto* token = key->getIf<ValueKind::kPredicate>();
               token != nullptr && token->args.empty()) {
      // A T or Column constant decodes to a predicate without arguments, and its name becomes the
      // key. A predicate with arguments, a number or a null cannot be a key and is refused below.
      text = token->name;
    } else {
      return fail(Error::MalformedRequest);
    }
    map.insert(std::move(text), std::move(*item));
  }
  return GremlinValue(std::move(map));
}

// Reads eight complete values: id, label, in-vertex id and label, out-vertex id and label, one
// value that is not used, and the properties. Each is checked as soon as it is read, and the get
// and idOf calls further down depend on those checks.
Result<GremlinValue> GraphBinaryDecoder::edge(int depth) {
  GremlinValue parts[8];
  for (int i = 0; i < 8; ++i) {
    auto part = value(depth);
    if (!part) return fail(part.error());
    parts[i] = std::move(*part);
    const bool fits = [&] {
      switch (i) {
        case 0:
        case 2:
        case 4: return isIdKind(parts[i]);
        case 1:
        case 3:
        case 5: return parts[i].is(ValueKind::kString);
        // This slot may hold any kind and is ignored afterwards, but it has to be decoded because
        // the properties come behind it.
        case 6: return true;
        default: return parts[i].is(ValueKind::kMap) || parts[i].is(ValueKind::kNullVal);
      }
    }();
    if (!fits) return fail(Error::MalformedRequest);
  }
  values::Edge edge;
  edge.id = static_cast<std::uint64_t>(idOf(parts[0]));
  edge.label = std::move(parts[1].get<ValueKind::kString>());
  edge.inVId = static_cast<std::uint64_t>(idOf(parts[2]));
  edge.inVLabel = std::move(parts[3].get<ValueKind::kString>());
  edge.outVId = static_cast<std::uint64_t>(idOf(parts[4]));
  edge.outVLabel = std::move(parts[5].get<ValueKind::kString>());
  // The properties may be null, in which case the weight keeps its default, as it does when
  // "weight" is missing or not a number. A long beyond 2^53 may be rounded by the conversion to
  // double.
  if (const auto* props = parts[7].getIf<ValueKind::kMap>()) {
    if (const GremlinValue* w = props->find("weight")) {
      if (w->is(ValueKind::kInt)) edge.weight = w->asInt();
      if (w->is(ValueKind::kLong)) edge.weight = static_cast<double>(w->asLong());
      if (w->is(ValueKind::kDouble)) edge.weight = w->asDouble();
    }
  }
  return GremlinValue(std::move(edge));
}

Result<GremlinValue> GraphBinaryDecoder::vertex(int depth) {
  auto id = value(depth);
  if (!id) return fail(id.error());
  if (!isIdKind(*id)) return fail(Error::MalformedRequest);
  // Here the label is bare text with no code or flag, unlike the labels of an edge, which are
  // complete values; reading it with value() would take the length bytes for a code.
  auto label = bareText(cursor_);
  if (!label) return fail(label.error());
  auto props = value(depth);
  if (!props) return fail(props.error());
  values::Vertex vertex;
  vertex.id = static_cast<std::uint64_t>(idOf(*id));
  vertex.label = std::move(*label);
  if (props->is(ValueKind::kMap)) {
    vertex.properties = std::move(props->get<ValueKind::kMap>());
  } else if (!props->is(ValueKind::kNullVal)) {
    // Null properties leave the vertex with an empty map; any kind other than map or null is an
    // error.
    return fail(Error::MalformedRequest);
  }
  return GremlinValue(std::move(vertex));
}

Result<GremlinValue> GraphBinaryDecoder::path(int depth) {
  auto labels = value(depth);
  if (!labels) return fail(labels.error());
  auto objects = value(depth);
  if (!objects) return fail(objects.error());
  // Wrong kinds inside a path are InvalidType, while vertices and edges report MalformedRequest.
  if (!labels->is(ValueKind::kList) || !objects->is(ValueKind::kList)) {
    return fail(Error::InvalidType);
  }
  values::Path path;
  for (auto& entry : labels->get<ValueKind::kList>().items) {
    // The names for one step may come as a set or as a list; the pointer selects whichever is
    // present so that one loop serves both, and it stays null for anything else.
    std::vector<GremlinValue>* names = nullptr;
    if (entry.is(ValueKind::kSet)) names = &entry.get<ValueKind::kSet>().items;
    if (entry.is(ValueKind::kList)) names = &entry.get<ValueKind::kList>().items;
    if (names == nullptr) return fail(Error::InvalidType);
    values::LabelSet set;
    for (auto& name : *names) {
      if (!name.is(ValueKind::kString)) return fail(Error::InvalidType);
      set.push_back(std::move(name.get<ValueKind::kString>()));
    }
    path.labels.push_back(std::move(set));
  }
  path.objects = std::move(objects->get<ValueKind::kList>().items);
  return GremlinValue(std::move(path));
}

// Each entry is a complete value followed by a bare 64-bit bulk. The bulk is stored, not expanded,
// so an item with bulk 1,000,000 takes one entry, and the count limit applies to entries.
Result<GremlinValue> GraphBinaryDecoder::bulkSet(int depth) {
  auto n = boundedCount(cursor_, kMaxGraphBinaryCount);
  if (!n) return fail(n.error());
  values::BulkSet set;
  set.entries.reserve(*n);
  for (std::uint32_t i = 0; i < *n; ++i) {
    auto item = value(depth);
    if (!item) return fail(item.error());
    auto bulk = cursor_.u64();
    if (!bulk) return fail(bulk.error());
    set.entries.push_back(values::BulkEntry{std::move(*item), *bulk});
  }
  return GremlinValue(std::move(set));
}

// Year (int), month and day (a byte each), nanoseconds of the day (long) and the
// offset east of UTC in seconds (int). Every field is checked before it is used: a
// month or day that does not exist, a time past the day's end, an offset past 18
// hours or an instant past the 64-bit millisecond range is MalformedRequest.
Result<GremlinValue> GraphBinaryDecoder::offsetDateTime() {
  auto year = cursor_.u32();
  if (!year) return fail(year.error());
  auto month = cursor_.u8();
  if (!month) return fail(month.error());
  auto day = cursor_.u8();
  if (!day) return fail(day.error());
  auto nanos = cursor_.u64();
  if (!nanos) return fail(nanos.error());
  auto offset = cursor_.u32();
  if (!offset) return fail(offset.error());
  // 86,400 seconds make 86,400,000,000,000 nanoseconds, the first value refused. A negative long
  // was read as unsigned and is therefore far above this bound, so the same comparison rejects it.
  constexpr std::uint64_t kNanosPerDay = 86400ull * 1000000000ull;
  const auto offsetSeconds = static_cast<std::int32_t>(*offset);
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *nanos >= kNanosPerDay ||
      offsetSeconds < -64800 || offsetSeconds > 64800) {
    return fail(Error::MalformedRequest);
  }
  const auto civilYear = static_cast<std::int32_t>(*year);
  // A day past its month's end (February 30) would count on into the next month.
  const std::int64_t first = daysFromCivil(civilYear, *month, 1);
  // The month's length is the distance between two first days: February 2024 gives 29, so day 30
  // fails. December needs January of the next year, and the year is widened to 64 bits first so
  // that adding 1 to the largest 32-bit year cannot overflow.
  const std::int64_t next = *month < 12 ? daysFromCivil(civilYear, *month + 1u, 1)
                                        : daysFromCivil(std::int64_t{civilYear} + 1, 1, 1);
  if (*day > next - first) return fail(Error::MalformedRequest);
  const std::int64_t days = first + *day - 1;
  // A 32-bit year can lie about 784 billion days away, roughly 6.8e19 milliseconds, while a signed
  // 64-bit integer ends near 9.2e18. Hence the checked product.
  auto dayMillis = checkedMul<std::int64_t>(days, 86400000);
  if (!dayMillis) return fail(Error::MalformedRequest);
  // Local time east of UTC is ahead, so the offset is subtracted. For 1970-01-02 01:00 at +02:00
  // the day gives 86,400,000 and this gives 3,600,000 - 7,200,000 = -3,600,000; the sum 82,800,000
  // is 23:00 UTC on the first. Nanoseconds below a millisecond are dropped.
  const auto ofDay = static_cast<std::int64_t>(*nanos / 1000000) - offsetSeconds * 1000LL;
  auto millis = checkedAdd<std::int64_t>(*dayMillis, ofDay);
  if (!millis) return fail(Error::MalformedRequest);
  return GremlinValue::ofDate(*millis);
}

// Reads one complete value: type code, flag, payload. The depth is raised here, once per value, so
// helpers hand on what they receive; the outermost value has depth 0 and one at
// kMaxGraphBinaryDepth is refused, which bounds the recursion.
Result<GremlinValue> GraphBinaryDecoder::value(int depth) {
  if (depth >= kMaxGraphBinaryDepth) return fail(Error::MalformedRequest);
  ++depth;
  auto code = cursor_.u8();
  if (!code) return fail(code.error());
  auto flag = cursor_.u8();
  if (!flag) return fail(flag.error());
  // Both head bytes are consumed before this test, and a null has no payload to skip. It comes
  // before the code check, so an unknown code flagged as null still reads as null. Any flag other
  // than 0x01 means that a payload follows.
  if (*code == 0xFE || *flag == 0x01) return GremlinValue::null();
  if (!acceptedCode(*code)) {
    // Room for two hex digits and the terminator, which is enough for any single byte.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(*code));
    log::error(log_scope::kGremlin, "DIAG unrecognized GraphBinary type_code=0x", hex);
    return fail(Error::UnsupportedType);
  }
  switch (*code) {
    case 0x01: {
      auto v = cursor_.u32();
      if (!v) return fail(v.error());
      return GremlinValue::ofInt(static_cast<std::int32_t>(*v));
    }
    case 0x02: {
      auto v = cursor_.u64();
      if (!v) return fail(v.error());
      return GremlinValue::ofLong(static_cast<std::int64_t>(*v));
    }
    case kDateCode:
    case kTimestampCode: {
      auto v = cursor_.u64();
      if (!v) return fail(v.error());
      return GremlinValue::ofDate(static_cast<std::int64_t>(*v));
    }
    case kOffsetDateTimeCode: return offsetDateTime();
    case 0x03:
    case 0x08: {
      // Both codes carry bare text and give the same string kind, so later code cannot tell which
      // one was sent.
      auto text = bareText(cursor_);
      if (!text) return fail(text.error());
      return GremlinValue::ofString(std::move(*text));
    }
    case 0x07: {
      auto v = cursor_.u64();
      if (!v) return fail(v.error());
      return GremlinValue::ofDouble(doubleFromBits(*v));
    }
    case 0x09: {
      auto items = elements(depth);
      if (!items) return fail(items.error());
      return GremlinValue(values::List{std::move(*items)});
    }
    case 0x0B: {
      auto items = elements(depth);
      if (!items) return fail(items.error());
      return GremlinValue(values::Set{std::move(*items)});
    }
    case 0x0A: return map(depth);
    case 0x0C: {
      auto bytes = cursor_.take(16);
      if (!bytes) return fail(bytes.error());
      values::Uuid uuid;
      for (std::size_t i = 0; i < 16; ++i) uuid[i] = static_cast<std::uint8_t>((*bytes)[i]);
      return GremlinValue(uuid);
    }
    case 0x0D: return edge(depth);
    case 0x0E: return path(depth);
    case 0x0F: {
      // Name and arguments are complete values here, in contrast to codes 0x1E and 0x28 below,
      // where the name is bare and a bare argument count follows.
      auto name = value(depth);
      if (!name) return fail(name.error());
      auto args = value(depth);
      if (!args) return fail(args.error());
      if (!name->is(ValueKind::kString) || !args->is(ValueKind::kList)) {
        return fail(Error::InvalidType);
      }
      return GremlinValue(values::Predicate{std::move(name->get<ValueKind::kString>()),
                                            std::move(args->get<ValueKind::kList>().items)});
    }
    case 0x10: {
      // Steps come first, then sources, each as a list of lists. They are decoded as ordinary
      // values and only then converted, so the depth limit applies to them too.
      auto stepLists = value(depth);
      if (!stepLists) return fail(stepLists.error());
      auto sourceLists = value(depth);
      if (!sourceLists) return fail(sourceLists.error());
      if (!stepLists->is(ValueKind::kList) || !sourceLists->is(ValueKind::kList)) {
        return fail(Error::InvalidType);
      }
      Bytecode bytecode;
      auto steps = stepsFromLists(stepLists->get<ValueKind::kList>().items);
      if (!steps) return fail(steps.error());
      auto sources = stepsFromLists(sourceLists->get<ValueKind::kList>().items);
      if (!sources) return fail(sources.error());
      bytecode.steps = std::move(*steps);
      bytecode.sources = std::move(*sources);
      return GremlinValue::ofBytecode(std::move(bytecode));
    }
    case 0x11: return vertex(depth);
    case 0x15: {
      Bytecode bytecode;
      // `this->` is required: the local `steps` is already in scope in its own initialiser and
      // hides the method.
      auto steps = this->steps(depth);
      if (!steps) return fail(steps.error());
      auto sources = this->steps(depth);
      if (!sources) return fail(sources.error());
      bytecode.steps = std::move(*steps);
      bytecode.sources = std::move(*sources);
      return GremlinValue::ofBytecode(std::move(bytecode));
    }
    case 0x29: {
      // A traversal strategy (withStrategies): its class and configuration, kept as
      // the call a script would write, so the step that carries it is refused by its
      // name as no step here rather than the request as unreadable.
      auto length = boundedCount(cursor_, kMaxGraphBinaryName);
      if (!length) return fail(length.error());
      auto name = cursor_.take(*length);
      if (!name) return fail(name.error());
      // The configuration has no code or flag of its own, so map() is called directly rather than
      // through value().
      auto configuration = map(depth);
      if (!configuration) return fail(configuration.error());
      std::vector<GremlinValue> args;
      args.push_back(std::move(*configuration));
      return GremlinValue(values::Predicate{std::string(*name), std::move(args)});
    }
    case 0x2A: return bulkSet(depth);
    case kColumnCode:
    case kTokenCode: {
      // Column.keys and T.label stand for themselves, as the bare words keys and
      // label do in a script: never the texts "keys" and "label".
      auto name = value(depth);
      if (!name) return fail(name.error());
      if (!name->is(ValueKind::kString)) return fail(Error::MalformedRequest);
      // The empty argument list is what map() looks for when it accepts such a constant as a key.
      return GremlinValue(values::Predicate{std::move(name->get<ValueKind::kString>()), {}});
    }
    case 0x1E:
    case 0x28: {
      // The name is bare text under its own, separate limit; the arguments that follow are
      // complete values.
      auto length = boundedCount(cursor_, kMaxGraphBinaryName);
      if (!length) return fail(length.error());
      auto name = cursor_.take(*length);
      if (!name) return fail(name.error());
      auto args = elements(depth);
      if (!args) return fail(args.error());
      return GremlinValue(values::Predicate{std::string(*name), std::move(*args)});
    }
    case 0x27: {
      auto b = cursor_.u8();
      if (!b) return fail(b.error());
      return GremlinValue::ofBool(*b != 0);
    }
    // An accepted code without a case wraps one complete value, which is returned as it is: 0x18
    // around the text "OUT" yields the string "OUT". Each wrapper costs a depth level, so a chain
    // of them ends at the limit.
    default:
      // Enumerations: the constant, normally its name as text.
      return value(depth);
  }
}

// Reads a bare count and then each step as name length, name, argument count and arguments. A step
// has("age", 3) is 00 00 00 03, "has", 00 00 00 02 and two complete values. A count of 0 gives an
// empty list.
Result<StepList> GraphBinaryDecoder::steps(int depth) {
  auto n = boundedCount(cursor_, kMaxGraphBinaryCount);
  if (!n) return fail(n.error());
  StepList list;
  list.reserve(*n);
  for (std::uint32_t i = 0; i < *n; ++i) {
    auto length = boundedCount(cursor_, kMaxGraphBinaryName);
    if (!length) return fail(length.error());
    auto name = cursor_.take(*length);
    if (!name) return fail(name.error());
    auto argc = boundedCount(cursor_, kMaxGraphBinaryStepArgs);
    if (!argc) return fail(argc.error());
    Step step;
    step.name.assign(*name);
    step.args.reserve(*argc);
    for (std::uint32_t a = 0; a < *argc; ++a) {
      auto arg = value(depth);
      if (!arg) return fail(arg.error());
      step.args.push_back(std::move(*arg));
    }
    // The first argument that is a bytecode also fills childSteps; the break leaves later ones in
    // args alone. This runs after the argument loop, when args no longer grows.
    for (const GremlinValue& arg : step.args) {
      if (const auto* child = arg.getIf<ValueKind::kBytecode>()) {
        step.childSteps = values::stepListOf(*child);
        break;
      }
    }
    list.push_back(std::move(step));
  }
  return list;
}

// Runs a decoding step and turns a failed allocation into a Result error; other exceptions pass
// through. T must be named by the caller because it cannot be deduced from the callable.
template <class T, class Run>
Result<T> guarded(Run run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace

// On success the cursor stands just behind the value, so the caller can go on reading from it.
Result<GremlinValue> decodeGraphBinaryValue(ByteCursor& cursor) {
  return guarded<GremlinValue>([&] { return GraphBinaryDecoder(cursor).value(0); });
}

// For a step list that begins directly with its count, with no type code in front. Arguments start
// at depth 0, as a value decoded by itself does.
Result<StepList> readGraphBinarySteps(ByteCursor& cursor) {
  return guarded<StepList>([&] { return GraphBinaryDecoder(cursor).steps(0); });
}

// Each entry must be a non-empty list that begins with the step's name: ["has", "age", 3] becomes
// step has with arguments "age" and 3. One entry of another shape fails the whole conversion.
// Arguments are copied, since the input is const.
Result<StepList> stepsFromLists(std::span<const GremlinValue> lists) {
  // The return type is spelled out because the lambda returns both an error and a StepList, from
  // which no single type could be deduced.
  return guarded<StepList>([&]() -> Result<StepList> {
    StepList steps;
    steps.reserve(lists.size());
    for (const GremlinValue& entry : lists) {
      const auto* list = entry.getIf<ValueKind::kList>();
      if (list == nullptr || list->items.empty() || !list->items[0].is(ValueKind::kString)) {
        return fail(Error::InvalidType);
      }
      // begin() + 1 is valid because empty lists were refused above; a list with only a name gives
      // no arguments.
      std::vector<GremlinValue> args(list->items.begin() + 1, list->items.end());
      steps.emplace_back(list->items[0].asString(), std::move(args));
    }
    return steps;
  });
}

}  // namespace korvane::wire
