// String steps: asString, substring, trim, lTrim, rTrim, toUpper, toLower, replace,
// split, length, reverse, concat and format.
//
// Texts are byte strings: positions, lengths, case mapping and reversal work on
// single bytes, and no step decodes UTF-8. Every step but format is total: a value
// of another kind, or arguments of another shape, go on unchanged. Every result owns
// its bytes; none borrows a range of the text it came from.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/str_cat.h"
#include "engine/exec/child_traversal.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/text_steps.h"
#include "engine/exec/value_keys.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using query::GremlinValue;
using query::ValueKind;

std::pair<std::size_t, std::size_t> substringRange(std::size_t size, std::int64_t start,
                                                   std::optional<std::int64_t> end) {
  // Compared as unsigned only once known to be non-negative, so no bound can wrap.
  auto clamp = [size](std::int64_t position) -> std::size_t {
    if (position <= 0) return 0;
    return static_cast<std::uint64_t>(position) >= size ? size : static_cast<std::size_t>(position);
  };
  const std::size_t first = clamp(start);
  const std::size_t last = end ? std::max(clamp(*end), first) : size;
  return {first, last};
}

Result<GremlinValue> textLengthValue(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail(Error::Overflow);
  }
  return GremlinValue::ofInt(static_cast<std::int32_t>(size));
}

namespace {

// The traverser goes on with `value`; its path is not extended.
Result<void> continueWith(StepCall& call, GremlinValue value) {
  query::Traverser& traverser = call.popped.traverser;
  traverser.value = std::move(value);
  return call.frame.push(std::move(traverser), call.index + 1);
}

Result<void> passUnchanged(StepCall& call) {
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

const std::string* currentText(const StepCall& call) {
  return call.popped.traverser.value.getIf<ValueKind::kString>();
}

const std::string* textArgument(const StepCall& call, std::size_t i) {
  const auto& args = call.step.args;
  return i < args.size() ? args[i].getIf<ValueKind::kString>() : nullptr;
}

std::optional<std::int64_t> integerArgument(const GremlinValue& value) {
  if (value.is(ValueKind::kInt)) return value.asInt();
  if (value.is(ValueKind::kLong)) return value.asLong();
  return std::nullopt;
}

// Only these four bytes are whitespace; vertical tab, form feed and every byte above
// 127 are kept.
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Result<void> asStringStep(StepCall& call) {
  const GremlinValue& value = call.popped.traverser.value;
  switch (value.kind()) {
    case ValueKind::kInt: return continueWith(call, GremlinValue::ofString(strCat(value.asInt())));
    case ValueKind::kLong:
      return continueWith(call, GremlinValue::ofString(strCat(value.asLong())));
    case ValueKind::kDouble:
      return continueWith(call, GremlinValue::ofString(doubleText(value.asDouble())));
    case ValueKind::kBoolean:
      return continueWith(call, GremlinValue::ofString(value.asBool() ? "true" : "false"));
    default: return passUnchanged(call);
  }
}

Result<void> substringStep(StepCall& call) {
  const std::string* text = currentText(call);
  const auto& args = call.step.args;
  if (text == nullptr || args.empty()) return passUnchanged(call);
  const std::int64_t start = integerArgument(args[0]).value_or(0);
  const std::optional<std::int64_t> end = args.size() > 1 ? integerArgument(args[1]) : std::nullopt;
  auto [first, last] = substringRange(text->size(), start, end);
  return continueWith(call, GremlinValue::ofString(text->substr(first, last - first)));
}

Result<void> trimStep(StepCall& call) {
  const std::string* text = currentText(call);
  if (text == nullptr) return passUnchanged(call);
  const std::string& name = call.step.name;
  const bool left = name != "rTrim";
  const bool right = name != "lTrim";
  std::size_t first = 0;
  std::size_t last = text->size();
  if (left) {
    while (first < last && isTrimmed((*text)[first])) ++first;
  }
  if (right) {
    while (last > first && isTrimmed((*text)[last - 1])) --last;
  }
  return continueWith(call, GremlinValue::ofString(text->substr(first, last - first)));
}

Result<void> caseStep(StepCall& call) {
  const std::string* text = currentText(call);
  if (text == nullptr) return passUnchanged(call);
  const bool upper = call.step.name == "toUpper";
  std::string out = *text;
  // ASCII letters only: every byte of a multi-byte UTF-8 sequence is above 127 and
  // stays as it is.
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return continueWith(call, GremlinValue::ofString(std::move(out)));
}

Result<void> replaceStep(StepCall& call) {
  const std::string* text = currentText(call);
  const std::string* from = textArgument(call, 0);
  const std::string* to = textArgument(call, 1);
  if (text == nullptr || from == nullptr || to == nullptr || from->empty()) {
    return passUnchanged(call);
  }
  // Sized once by a first scan, then filled: matches do not overlap, and the scan
  // resumes after each one.
  std::size_t matches = 0;
  for (std::size_t at = text->find(*from); at != std::string::npos;
       at = text->find(*from, at + from->size())) {
    ++matches;
  }
  std::string out;
  out.reserve(text->size() - matches * from->size() + matches * to->size());
  std::size_t copied = 0;
  for (std::size_t at = text->find(*from); at != std::string::npos;
       at = text->find(*from, at + from->size())) {
    out.append(*text, copied, at - copied);
    out += *to;
    copied = at + from->size();
  }
  out.append(*text, copied, std::string::npos);
  return continueWith(call, GremlinValue::ofString(std::move(out)));
}

Result<void> splitStep(StepCall& call) {
  const std::string* text = currentText(call);
  const std::string* separator = textArgument(call, 0);
  if (text == nullptr || separator == nullptr) return passUnchanged(call);
  std::vector<GremlinValue> pieces;
  if (separator->empty()) {
    pieces.push_back(GremlinValue::ofString(*text));
  } else {
    std::size_t begin = 0;
    for (std::size_t at = text->find(*separator); at != std::string::npos;
         at = text->find(*separator, begin)) {
      pieces.push_back(GremlinValue::ofString(text->substr(begin, at - begin)));
      begin = at + separator->size();
    }
    pieces.push_back(GremlinValue::ofString(text->substr(begin)));
  }
  return continueWith(call, GremlinValue::ofList(std::move(pieces)));
}

Result<void> lengthStep(StepCall& call) {
  const std::string* text = currentText(call);
  if (text == nullptr) return passUnchanged(call);
  auto length = textLengthValue(text->size());
  if (!length) return fail(length.error());
  return continueWith(call, std::move(*length));
}

Result<void> reverseStep(StepCall& call) {
  const std::string* text = currentText(call);
  if (text == nullptr) return passUnchanged(call);
  return continueWith(call, GremlinValue::ofString(std::string(text->rbegin(), text->rend())));
}

Result<void> concatStep(StepCall& call) {
  const std::string* text = currentText(call);
  if (text == nullptr) return passUnchanged(call);
  std::string out = *text;
  const auto& args = call.step.args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const auto* piece = args[i].getIf<ValueKind::kString>()) {
      out += *piece;
      continue;
    }
    const query::CompiledTraversal* child = call.compiled.argumentTraversal(i);
    if (child == nullptr) continue;
    // Only the first result counts, and only when it is a text.
    std::vector<query::Traverser> inputs;
    inputs.push_back(cloneTraverser(call.popped.traverser));
    auto results = runChild(call.frame, *child, std::move(inputs));
    if (!results) return fail(results.error());
    if (results->empty()) continue;
    if (const auto* piece = results->front().value.getIf<ValueKind::kString>()) out += *piece;
  }
  return continueWith(call, GremlinValue::ofString(std::move(out)));
}

namespace {

// The text a format placeholder stands for; none when the name resolves to nothing.
// A stored property of the element comes first, then an entry of a map value, then
// "_" (the value itself), then a value recorded by as().
Result<std::optional<std::string>> resolvePlaceholder(StepCall& call, std::string_view name) {
  const query::Traverser& traverser = call.popped.traverser;
  const GremlinValue& value = traverser.value;
  const auto* vertex = value.getIf<ValueKind::kVertex>();
  const auto* edge = value.getIf<ValueKind::kEdge>();
  if ((vertex != nullptr || edge != nullptr) && call.frame.hasGraph()) {
    storage::GraphStore& graph = call.frame.graph();
    auto stored = vertex != nullptr ? graph.getVertexProperty(call.frame.txn, vertex->id, name)
                                    : graph.getEdgeProperty(call.frame.txn, edge->id, name);
    if (!stored) return fail(stored.error());
    if (stored->has_value()) return std::optional<std::string>(propertyToText(**stored));
  }
  // Gremlin fills placeholders from the entries of a map (the result of project(),
  // valueMap() and the like).
  if (const auto* map = value.getIf<ValueKind::kMap>()) {
    if (const GremlinValue* entry = map->find(name)) {
      return std::optional<std::string>(valueToKeyText(*entry));
    }
  }
  if (name == "_") return std::optional<std::string>(valueToKeyText(value));
  if (traverser.hasState()) {
    if (const GremlinValue* labelled = traverser.state().labelled.find(name)) {
      return std::optional<std::string>(valueToKeyText(*labelled));
    }
  }
  return std::optional<std::string>();
}

}  // namespace

Result<void> formatStep(StepCall& call) {
  const std::string* templateText = textArgument(call, 0);
  if (templateText == nullptr) return {};
  const std::string_view text = *templateText;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool opens = text[i] == '%' && i + 1 < text.size() && text[i + 1] == '{';
    if (!opens) {
      out += text[i++];
      continue;
    }
    // %%{ is an escaped placeholder: both bytes of "%{" are copied as written, and
    // the percent sign before them (already copied) stays.
    if (i > 0 && text[i - 1] == '%') {
      out += "%{";
      i += 2;
      continue;
    }
    const std::size_t close = text.find('}', i + 2);
    if (close == std::string_view::npos) {
      // Unterminated: the percent sign alone, then the rest as ordinary bytes.
      out += text[i++];
      continue;
    }
    auto resolved = resolvePlaceholder(call, text.substr(i + 2, close - i - 2));
    if (!resolved) return fail(resolved.error());
    if (!*resolved) return {};
    out += **resolved;
    i = close + 1;
  }
  return continueWith(call, GremlinValue::ofString(std::move(out)));
}

}  // namespace korvane::exec::steps
