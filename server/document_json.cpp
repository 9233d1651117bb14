/*
 * Reads JSON text into a tree of Json values, finds and edits object members, and writes trees
 * back as text. parseJson hands the text to the nlohmann event reader, whose callbacks on
 * JsonBuilder grow the tree from the root down; a callback that returns false stops the reading,
 * and the recorded error becomes the result. The writing functions walk a finished tree and append
 * to a string, so output can be gathered without copies in between.
 */
#include "server/document_json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "base/json_text.h"

namespace korvane::server {

Json Json::object(Object members) { return Json(Value(std::move(members))); }

// An object is a plain list, so this walks the members in order and returns the first match. On a
// value that is not an object, members() throws std::bad_variant_access.
const Json* Json::find(std::string_view name) const {
  for (const JsonMember& member : members()) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

Json* Json::find(std::string_view name) {
  for (JsonMember& member : members()) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

// An existing member keeps its place in the order, and a new one goes last. Appending may move the
// whole list, so pointers taken earlier with find must not be used afterwards.
void Json::put(std::string_view name, Json value) {
  if (Json* existing = find(name)) {
    *existing = std::move(value);
    return;
  }
  members().push_back(JsonMember{std::string(name), std::move(value)});
}

// Later members move up by one and keep their order, so pointers to them no longer hold.
bool Json::remove(std::string_view name) {
  Object& list = members();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->name == name) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

namespace {

// Objects with more members than this check new names through a set; smaller ones
// compare names one by one.
constexpr std::size_t kLinearNameCheck = 16;
// The reader's error id for a float beyond the double range.
constexpr int kNumberOverflow = 406;

// Builds a Json from the reader's events. The reader itself keeps its own state on
// the heap, so the only depth limit needed is this one.
class JsonBuilder {
 public:
  using number_integer_t = std::int64_t;
  using number_unsigned_t = std::uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  explicit JsonBuilder(std::size_t inputSize) : inputSize_(inputSize) {}

  bool null() { return put(Json::null()); }
  bool boolean(bool value) { return put(Json::boolean(value)); }
  bool number_integer(std::int64_t value) { return put(Json::integer(value)); }
  // The reader reports integers without a minus sign here. 9223372036854775807 still becomes an
  // integer, while 9223372036854775808 is kept as text instead of wrapping to a negative number.
  bool number_unsigned(std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return put(Json::integer(static_cast<std::int64_t>(value)));
    }
    return put(Json::numberText(std::to_string(value)));
  }
  bool number_float(double value, const std::string& text) {
    // An integer written without fraction or exponent that did not fit 64 bits, or
    // a float beyond the double range: kept as written.
    const bool integerForm = text.find_first_of(".eE") == std::string::npos;
    if (integerForm || !std::isfinite(value)) return put(Json::numberText(text));
    return put(Json::number(value));
  }
  bool string(std::string& value) { return put(Json::string(std::move(value))); }
  bool binary(binary_t&) {
    error_ = Error::SyntaxError;
    return false;
  }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& name) {
    Frame& frame = frames_.back();
    const Json::Object& members = frame.container->members();
    // The set stays empty while names are compared one by one. With 16 members present, the
    // seventeenth name first fills it with those 16, and from then on a single insert both tests
    // and records a name.
    if (frame.names.empty() && members.size() < kLinearNameCheck) {
      for (const JsonMember& member : members) {
        if (member.name == name) return duplicate();
      }
    } else {
      if (frame.names.empty()) {
        for (const JsonMember& member : members) frame.names.insert(member.name);
      }
      if (!frame.names.insert(name).second) return duplicate();
    }
    pendingName_ = std::move(name);
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  // The reader calls this for faults it finds itself, not after a callback has returned false, so
  // an error recorded by duplicate or open is not overwritten.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& failure) {
    const std::string_view what = failure.what();
    if (failure.id == kNumberOverflow) {
      error_ = Error::Overflow;
      return false;
    }
    error_ = what.find("unexpected end of input") != std::string_view::npos || position > inputSize_
                 ? Error::UnexpectedEndOfInput
                 : Error::SyntaxError;
    return false;
  }

  Json take() { return std::move(root_); }
  Error error() const { return error_; }

 private:
  struct Frame {
    Json* container;
    std::unordered_set<std::string> names;
  };

  bool duplicate() {
    error_ = Error::DuplicateField;
    return false;
  }

  // Values of a container are added only while it is the innermost open one, so a
  // pointer to it stays valid until it closes.
  Json* put(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json* container = frames_.back().container;
    if (container->isArray()) {
      container->items().push_back(std::move(value));
      return &container->items().back();
    }
    // key left the name here just before its value arrived; the move uses it up.
    container->members().push_back(JsonMember{std::move(pendingName_), std::move(value)});
    return &container->members().back().value;
  }

  // A container is placed in its parent while still empty and then filled through the pointer in
  // its frame. The depth is tested before the frame is added, so 100 nested containers pass and
  // the next one is refused.
  bool open(Json container) {
    if (frames_.size() >= kMaxJsonDepth) {
      error_ = Error::NestingTooDeep;
      return false;
    }
    Json* placed = put(std::move(container));
    frames_.push_back(Frame{placed, {}});
    return true;
  }

  std::size_t inputSize_;
  Json root_;
  std::vector<Frame> frames_;
  std::string pendingName_;
  Error error_ = Error::SyntaxError;
};

void writeFloat(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "\"nan\"";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "\"inf\"" : "\"-inf\"";
    return;
  }
  appendShortestDouble(out, value);
}

}  // namespace

Result<Json> parseJson(std::string_view text) {
  JsonBuilder builder(text.size());
  // The final `true` makes the reader demand the end of the text after the value, so `1 2` fails.
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                nlohmann::json::input_format_t::json, true);
  if (!parsed) return fail(builder.error());
  return builder.take();
}

void writeJsonString(std::string& out, std::string_view text) {
  appendJsonString(out, text, JsonEscapes::kAllShortForms);
}

// Calls itself for nested values, so stack use grows with the depth of the tree; for parsed values
// kMaxJsonDepth bounds it.
void writeJson(std::string& out, const Json& value) {
  switch (value.kind()) {
    case Json::Kind::kNull: out += "null"; return;
    case Json::Kind::kBoolean: out += value.asBoolean() ? "true" : "false"; return;
    case Json::Kind::kInteger: {
      // The longest value, -9223372036854775808, takes 20 characters, so the conversion always
      // fits and `ec` needs no test.
      char buffer[24];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.asInteger());
      out.append(buffer, end);
      return;
    }
    case Json::Kind::kFloat: writeFloat(out, value.asFloat()); return;
    // The text goes out unquoted and as it stands, so it must already be a valid JSON number.
    case Json::Kind::kNumberText: out += value.asNumberText(); return;
    case Json::Kind::kString: writeJsonString(out, value.asString()); return;
    case Json::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const Json& item : value.items()) {
        if (!first) out += ',';
        first = false;
        writeJson(out, item);
      }
      out += ']';
      return;
    }
    case Json::Kind::kObject: {
      out += '{';
      bool first = true;
      for (const JsonMember& member : value.members()) {
        if (!first) out += ',';
        first = false;
        writeJsonString(out, member.name);
        out += ':';
        writeJson(out, member.value);
      }
      out += '}';
      return;
    }
  }
}

std::string toJsonText(const Json& value) {
  std::string out;
  writeJson(out, value);
  return out;
}

}  // namespace korvane::server
