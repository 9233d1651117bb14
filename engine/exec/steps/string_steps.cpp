// String steps: asString, substring, trim, lTrim, rTrim, toUpper, toLower, replace,
// split, length, reverse, concat and format.
//
// Texts are UTF-8: positions, lengths and reversal count characters (code points; a
// byte that starts no well-formed sequence counts as one character of its own, so the
// steps stay total on any bytes), the trims remove Unicode white space, and case
// mapping is the simple Unicode mapping (with ß becoming SS, as Gremlin does). With
// Scope.local first, a step applies to each member of a list; a null goes on as null;
// any other kind is InvalidType, as in Gremlin. Every result owns its bytes.

#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error_detail.h"
#include "base/str_cat.h"
#include "base/utf8.h"
#include "engine/exec/child_traversal.h"
#include "engine/exec/gremlin_type_names.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/modulators.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/side_effects.h"
#include "engine/exec/steps/text_steps.h"
#include "engine/exec/value_keys.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using values::GremlinValue;
using values::ValueKind;

std::pair<std::size_t, std::size_t> substringRange(std::size_t size, std::int64_t start,
                                                   std::optional<std::int64_t> end) {
  // A negative position counts from the end; compared as unsigned only once known to
  // be non-negative, so no bound can wrap.
  auto clamp = [size](std::int64_t position) -> std::size_t {
    if (position < 0) {
      const std::uint64_t back = position == std::numeric_limits<std::int64_t>::min()
                                     ? std::uint64_t{1} << 63
                                     : static_cast<std::uint64_t>(-position);
      return back >= size ? 0 : size - static_cast<std::size_t>(back);
    }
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

// The traverser goes on with `value` (its path extended by it).
const std::string* textArgument(const StepCall& call, std::size_t i) {
  const auto& args = call.step.args;
  return i < args.size() ? args[i].getIf<ValueKind::kString>() : nullptr;
}

std::optional<std::int64_t> integerArgument(const GremlinValue& value) {
  if (value.is(ValueKind::kInt)) return value.asInt();
  if (value.is(ValueKind::kLong)) return value.asLong();
  return std::nullopt;
}

// The byte offset where each character of `text` starts, then the text's size.
std::vector<std::size_t> characterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  starts.reserve(text.size() + 1);
  for (std::size_t at = 0; at < text.size();) {
    starts.push_back(at);
    at += std::max<std::size_t>(1, utf8SequenceLength(text, at));
  }
  starts.push_back(text.size());
  return starts;
}

// The code point of the character at `at`; a byte that starts no sequence stands for
// itself (and is never white space or a letter above 127).
std::uint32_t codePointAt(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (length <= 1) return byte;
  std::uint32_t code = byte & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return code;
}

// Unicode's White_Space characters.
bool isWhiteSpace(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Simple case mapping through the C library's UTF-8 character classes.
locale_t utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

std::string changeCase(std::string_view text, bool upper) {
  std::string out;
  out.reserve(text.size());
  const locale_t locale = utf8Locale();
  for (std::size_t at = 0; at < text.size();) {
    // ASCII, most of any text, without decoding and encoding each letter.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      char c = text[at++];
      if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) c ^= 0x20;
      out += c;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
      out += text[at++];
      continue;
    }
    std::uint32_t code = codePointAt(text, at, length);
    if (upper && code == 0xDF) {
      out += "SS";
    } else {
      if (code < 0x80) {
        if (upper && code >= 'a' && code <= 'z') code -= 'a' - 'A';
        if (!upper && code >= 'A' && code <= 'Z') code += 'a' - 'A';
      } else if (locale != static_cast<locale_t>(0)) {
        const auto wide = static_cast<wint_t>(code);
        code =
            static_cast<std::uint32_t>(upper ? towupper_l(wide, locale) : towlower_l(wide, locale));
      }
      appendUtf8(out, code);
    }
    at += length;
  }
  return out;
}

// Whether the step's first argument is Scope.local (read as the text "local"); the
// step's own arguments follow it.
bool localScope(const StepCall& call) {
  const auto& args = call.step.args;
  return !args.empty() && args[0].is(ValueKind::kString) && args[0].asString() == "local";
}

std::size_t argumentOffset(const StepCall& call) {
  const auto& args = call.step.args;
  return !args.empty() && args[0].is(ValueKind::kString) &&
                 (args[0].asString() == "local" || args[0].asString() == "global")
             ? 1
             : 0;
}

// Gremlin's words for a value a text step cannot take: with Scope.local the step
// takes a list of texts too.
Result<GremlinValue> wrongKind(const StepCall& call, const GremlinValue& value, bool local) {
  const std::string_view name = call.step.name;
  if (call.compiled.id == gremlin::StepId::kConcat) {
    setErrorDetail(strCat("String concat() can only take string as argument, encountered class ",
                          gremlinClassName(value)));
  } else if (local) {
    setErrorDetail(strCat("The ", name,
                          "(local) step can only take string or list of strings, encountered "
                          "class ",
                          gremlinClassName(value)));
  } else {
    setErrorDetail(strCat("The ", name,
                          "() step can only take string as argument, encountered class ",
                          gremlinClassName(value)));
  }
  return fail(Error::InvalidType);
}

// Runs a text operation on the current value, or with Scope.local on each member of
// a list; a null stays null, any other kind is InvalidType.
template <class Operation>
Result<void> applyText(StepCall& call, Operation operation) {
  const bool local = localScope(call);
  auto one = [&](const GremlinValue& value) -> Result<GremlinValue> {
    if (value.is(ValueKind::kNullVal)) return value;
    const auto* text = value.getIf<ValueKind::kString>();
    if (text == nullptr) return wrongKind(call, value, local);
    return operation(*text);
  };
  const GremlinValue& value = call.popped.traverser.value;
  if (local) {
    if (const auto* list = value.getIf<ValueKind::kList>()) {
      std::vector<GremlinValue> out;
      out.reserve(list->items.size());
      for (const auto& member : list->items) {
        auto mapped = one(member);
        if (!mapped) return fail(mapped.error());
        out.push_back(std::move(*mapped));
      }
      return continueWith(call, GremlinValue::ofList(std::move(out)));
    }
  }
  auto mapped = one(value);
  if (!mapped) return fail(mapped.error());
  return continueWith(call, std::move(*mapped));
}

// Gremlin's text form of a value for asString: numbers and booleans as written,
// elements as v[1] and e[7][1-knows->2], collections of the text forms.
std::string textForm(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kString: return value.asString();
    case ValueKind::kVertex: return strCat("v[", value.get<ValueKind::kVertex>().id, "]");
    case ValueKind::kEdge: {
      const auto& edge = value.get<ValueKind::kEdge>();
      return strCat("e[", edge.id, "][", edge.outVId, "-", edge.label, "->", edge.inVId, "]");
    }
    case ValueKind::kList:
    case ValueKind::kSet: {
      const auto& items = value.is(ValueKind::kList) ? value.get<ValueKind::kList>().items
                                                     : value.get<ValueKind::kSet>().items;
      std::string out = "[";
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += textForm(items[i]);
      }
      return out + "]";
    }
    case ValueKind::kMap: {
      const auto& map = value.get<ValueKind::kMap>();
      std::string out = "{";
      for (std::size_t i = 0; i < map.size(); ++i) {
        if (i > 0) out += ", ";
        out += map.entries()[i].first + "=" + textForm(map.entries()[i].second);
      }
      return out + "}";
    }
    case ValueKind::kVertexProperty: {
      const auto& property = value.get<ValueKind::kVertexProperty>();
      return strCat(property.ownerEdge ? "p[" : "vp[", property.key, "->",
                    textForm(*property.value), "]");
    }
    default: return valueToKeyText(value);
  }
}

// A null has no text form: Gremlin refuses it (a member of a list too) rather than
// answer a null.
Result<void> refuseNull() {
  setErrorDetail("Can't parse null as String.");
  return fail(Error::InvalidType);
}

}  // namespace

Result<void> asStringStep(StepCall& call) {
  GremlinValue& value = call.popped.traverser.value;
  if (localScope(call)) {
    if (auto* list = value.getIf<ValueKind::kList>()) {
      std::vector<GremlinValue> out;
      for (const auto& member : list->items) {
        if (member.is(ValueKind::kNullVal)) return refuseNull();
        out.push_back(GremlinValue::ofString(textForm(member)));
      }
      return continueWith(call, GremlinValue::ofList(std::move(out)));
    }
  }
  if (value.is(ValueKind::kNullVal)) return refuseNull();
  return continueWith(call, GremlinValue::ofString(textForm(value)));
}

Result<void> substringStep(StepCall& call) {
  const auto& args = call.step.args;
  const std::size_t at = argumentOffset(call);
  if (args.size() <= at) {
    setErrorDetail("substring() takes a start index, and an end index if wanted");
    return fail(Error::UnsupportedGremlinArgument);
  }
  const std::int64_t start = integerArgument(args[at]).value_or(0);
  const std::optional<std::int64_t> end =
      args.size() > at + 1 ? integerArgument(args[at + 1]) : std::nullopt;
  return applyText(call, [&](const std::string& text) -> Result<GremlinValue> {
    const auto starts = characterStarts(text);
    auto [first, last] = substringRange(starts.size() - 1, start, end);
    return GremlinValue::ofString(text.substr(starts[first], starts[last] - starts[first]));
  });
}

Result<void> trimStep(StepCall& call) {
  const bool left = call.compiled.id != gremlin::StepId::kRTrim;
  const bool right = call.compiled.id != gremlin::StepId::kLTrim;
  return applyText(call, [&](const std::string& text) -> Result<GremlinValue> {
    const auto starts = characterStarts(text);
    auto white = [&](std::size_t i) {
      return isWhiteSpace(codePointAt(text, starts[i], starts[i + 1] - starts[i]));
    };
    std::size_t first = 0;
    std::size_t last = starts.size() - 1;
    if (left) {
      while (first < last && white(first)) ++first;
    }
    if (right) {
      while (last > first && white(last - 1)) --last;
    }
    return GremlinValue::ofString(text.substr(starts[first], starts[last] - starts[first]));
  });
}

Result<void> caseStep(StepCall& call) {
  const bool upper = call.compiled.id == gremlin::StepId::kToUpper;
  return applyText(call, [&](const std::string& text) -> Result<GremlinValue> {
    return GremlinValue::ofString(changeCase(text, upper));
  });
}

Result<void> replaceStep(StepCall& call) {
  const std::size_t at = argumentOffset(call);
  const std::string* from = textArgument(call, at);
  const std::string* to = textArgument(call, at + 1);
  return applyText(call, [&](const std::string& text) -> Result<GremlinValue> {
    if (from == nullptr || to == nullptr || from->empty()) return GremlinValue::ofString(text);
    // Sized once by a first scan, then filled: matches do not overlap, and the scan
    // resumes after each one.
    std::size_t matches = 0;
    for (std::size_t found = text.find(*from); found != std::string::npos;
         found = text.find(*from, found + from->size())) {
      ++matches;
    }
    std::string out;
    out.reserve(text.size() - matches * from->size() + matches * to->size());
    std::size_t copied = 0;
    for (std::size_t found = text.find(*from); found != std::string::npos;
         found = text.find(*from, found + from->size())) {
      out.append(text, copied, found - copied);
      out += *to;
      copied = found + from->size();
    }
    out.append(text, copied, std::string::npos);
    return GremlinValue::ofString(std::move(out));
  });
}

Result<void> splitStep(StepCall& call) {
  const std::size_t at = argumentOffset(call);
  const auto& args = call.step.args;
  const bool onWhiteSpace = args.size() <= at || args[at].is(ValueKind::kNullVal);
  const std::string* separator = textArgument(call, at);
  if (!onWhiteSpace && separator == nullptr) {
    setErrorDetail("split() takes a text to split at, or null to split at white space");
    return fail(Error::UnsupportedGremlinArgument);
  }
  return applyText(call, [&](const std::string& text) -> Result<GremlinValue> {
    std::vector<GremlinValue> fields;
    const auto starts = characterStarts(text);
    if (onWhiteSpace) {
      // split(null): the runs of text between white space.
      std::size_t begin = 0;
      for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        if (!isWhiteSpace(codePointAt(text, starts[i], starts[i + 1] - starts[i]))) continue;
        if (starts[i] > begin)
          fields.push_back(GremlinValue::ofString(text.substr(begin, starts[i] - begin)));
        begin = starts[i + 1];
      }
      if (begin < text.size()) fields.push_back(GremlinValue::ofString(text.substr(begin)));
    } else if (separator->empty()) {
      // split(''): one field per character.
      for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        fields.push_back(GremlinValue::ofString(text.substr(starts[i], starts[i + 1] - starts[i])));
      }
    } else {
      std::size_t begin = 0;
      for (std::size_t found = text.find(*separator); found != std::string::npos;
           found = text.find(*separator, begin)) {
        fields.push_back(GremlinValue::ofString(text.substr(begin, found - begin)));
        begin = found + separator->size();
      }
      fields.push_back(GremlinValue::ofString(text.substr(begin)));
    }
    return GremlinValue::ofList(std::move(fields));
  });
}

Result<void> lengthStep(StepCall& call) {
  return applyText(call, [&](const std::string& text) -> Result<GremlinValue> {
    return textLengthValue(characterStarts(text).size() - 1);
  });
}

Result<void> reverseStep(StepCall& call) {
  const GremlinValue& value = call.popped.traverser.value;
  // A list (a path, a set) reverses its members; a text its characters.
  const std::vector<GremlinValue>* members = nullptr;
  if (const auto* list = value.getIf<ValueKind::kList>()) members = &list->items;
  if (const auto* set = value.getIf<ValueKind::kSet>()) members = &set->items;
  if (const auto* path = value.getIf<ValueKind::kPath>()) members = &path->objects;
  if (members != nullptr) {
    return continueWith(call, GremlinValue::ofList({members->rbegin(), members->rend()}));
  }
  // Anything else (a number, a map, an element, null) has no order to turn round and
  // goes on as it came, as in Gremlin.
  if (!value.is(ValueKind::kString)) return continueWith(call, value);
  return applyText(call, [&](const std::string& text) -> Result<GremlinValue> {
    const auto starts = characterStarts(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = starts.size() - 1; i-- > 0;) {
      out.append(text, starts[i], starts[i + 1] - starts[i]);
    }
    return GremlinValue::ofString(std::move(out));
  });
}

Result<void> concatStep(StepCall& call) {
  const GremlinValue& value = call.popped.traverser.value;
  // A null adds nothing, as in Gremlin; another kind is refused. Only nulls on every
  // side make a null, never an empty text.
  std::string out;
  bool anyText = false;
  if (const auto* text = value.getIf<ValueKind::kString>()) {
    out = *text;
    anyText = true;
  } else if (!value.is(ValueKind::kNullVal)) {
    auto refused = wrongKind(call, value, false);
    return fail(refused.error());
  }
  const auto& args = call.step.args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const auto* field = args[i].getIf<ValueKind::kString>()) {
      out += *field;
      anyText = true;
      continue;
    }
    const gremlin::CompiledTraversal* child = call.compiled.argumentTraversal(i);
    if (child == nullptr) continue;
    // Only the first result counts, and only when it is a text.
    std::vector<exec::Traverser> inputs;
    inputs.push_back(cloneTraverser(call.popped.traverser));
    auto results = runChild(call.frame, *child, std::move(inputs), 1);
    if (!results) return fail(results.error());
    if (results->empty()) continue;
    if (const auto* field = results->front().value.getIf<ValueKind::kString>()) {
      out += *field;
      anyText = true;
    }
  }
  if (!anyText) return continueWith(call, GremlinValue::null());
  return continueWith(call, GremlinValue::ofString(std::move(out)));
}

namespace {

// The text of a value a placeholder takes; none for a null, which Gremlin counts as
// no value.
std::optional<std::string> placeholderText(const GremlinValue& value) {
  if (value.is(ValueKind::kNullVal)) return std::nullopt;
  return valueToKeyText(value);
}

// The text a format placeholder stands for; none when the name resolves to nothing.
// "_" takes the next of the step's by() modulators (format('%{_} has %{_}').by(a).by(b)),
// round again from the first once each has had its turn, or the value itself without
// them. Any other name: a stored property of the element comes first, then a side
// effect of that name, then an entry of a map value, then a value recorded by as().
Result<std::optional<std::string>> resolvePlaceholder(StepCall& call, std::string_view name,
                                                      std::span<const gremlin::CompiledStep> bys,
                                                      std::size_t& nextBy) {
  const exec::Traverser& traverser = call.popped.traverser;
  const GremlinValue& value = traverser.value;
  if (name == "_") {
    if (bys.empty()) return placeholderText(value);
    auto modulated = byValue(call.frame, traverser, value, &bys[nextBy++ % bys.size()]);
    if (!modulated) return fail(modulated.error());
    if (!*modulated) return std::optional<std::string>();
    return placeholderText(**modulated);
  }
  const auto* vertex = value.getIf<ValueKind::kVertex>();
  const auto* edge = value.getIf<ValueKind::kEdge>();
  if ((vertex != nullptr || edge != nullptr) && call.frame.hasGraph()) {
    storage::GraphStore& graph = call.frame.graph();
    auto stored = vertex != nullptr ? graph.getVertexProperty(call.frame.txn, vertex->id, name)
                                    : graph.getEdgeProperty(call.frame.txn, edge->id, name);
    if (!stored) return fail(stored.error());
    if (stored->has_value()) return std::optional<std::string>(propertyToText(**stored));
  }
  auto sideEffect = sideEffectValue(call.frame, name);
  if (!sideEffect) return fail(sideEffect.error());
  if (*sideEffect) return placeholderText(**sideEffect);
  // Gremlin fills placeholders from the entries of a map (the result of project(),
  // valueMap() and the like).
  if (const auto* map = value.getIf<ValueKind::kMap>()) {
    if (const GremlinValue* entry = map->find(name)) return placeholderText(*entry);
  }
  if (traverser.hasState()) {
    if (const GremlinValue* labelled = traverser.state().labelled.find(name)) {
      return placeholderText(*labelled);
    }
  }
  return std::optional<std::string>();
}

}  // namespace

Result<void> formatStep(StepCall& call) {
  const std::string* templateText = textArgument(call, 0);
  if (templateText == nullptr) {
    setErrorDetail("format() takes its template as a text");
    return fail(Error::UnsupportedGremlinArgument);
  }
  auto bys = followingModulators(call.traversal, call.index, gremlin::StepId::kBy);
  std::size_t nextBy = 0;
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
    auto resolved = resolvePlaceholder(call, text.substr(i + 2, close - i - 2), bys, nextBy);
    if (!resolved) return fail(resolved.error());
    if (!*resolved) return {};
    out += **resolved;
    i = close + 1;
  }
  exec::Traverser& traverser = call.popped.traverser;
  return call.frame.push(call.frame.derive(traverser, GremlinValue::ofString(std::move(out))),
                         call.index + 1 + bys.size());
}

}  // namespace korvane::exec::steps
