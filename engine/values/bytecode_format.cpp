/*
 * Renders a GremlinValue as readable text by appending to one output string. formatBytecode hands
 * over to appendValue, which switches on the kind and, for values that hold others, calls itself
 * directly or through appendJoined. Steps and predicates build their argument text first and then
 * share formatStepCall. The recursion goes as deep as the value is nested.
 */
#include "engine/values/bytecode_format.h"

#include <charconv>

#include "base/civil_date.h"
#include "base/str_cat.h"
#include "engine/values/step.h"

namespace korvane::values {

namespace {

// Declared ahead because appendJoined and appendValue call each other.
void appendValue(std::string& out, const GremlinValue& value);

void appendJoined(std::string& out, const std::vector<GremlinValue>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(", ");
    appendValue(out, items[i]);
  }
}

std::string joinedText(const std::vector<GremlinValue>& items) {
  std::string text;
  appendJoined(text, items);
  return text;
}

// The shortest decimal that reads back as the same double, never with an exponent.
void appendDouble(std::string& out, double value) {
  // Fixed notation of the largest finite double needs 309 digits before the point.
  char buffer[400];
  // 1.0 prints as 1, and 1e21 as a 1 with 21 zeros. Tiny numbers need more room than huge ones:
  // 5e-324 takes "0." and 324 decimals, 326 characters, which the buffer holds.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec == std::errc()) out.append(buffer, end);
}

void appendValue(std::string& out, const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt: out.append(strCat(value.asInt())); return;
    case ValueKind::kLong: out.append(strCat(value.asLong())); return;
    case ValueKind::kDouble: appendDouble(out, value.asDouble()); return;
    case ValueKind::kString:
      out.push_back('\'');
      out.append(value.asString());
      out.push_back('\'');
      return;
    case ValueKind::kList:
    case ValueKind::kSet:
      // Lists and sets print alike, so [1, 2] does not tell which of the two it was.
      out.push_back('[');
      appendJoined(out, value.is(ValueKind::kList) ? value.get<ValueKind::kList>().items
                                                   : value.get<ValueKind::kSet>().items);
      out.push_back(']');
      return;
    case ValueKind::kMap: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.get<ValueKind::kMap>()) {
        if (!first) out.append(", ");
        first = false;
        // The key's text goes out without quotes, unlike a string value: {a: 'b'}.
        out.append(key);
        out.append(": ");
        appendValue(out, item);
      }
      out.push_back('}');
      return;
    }
    case ValueKind::kBytecode: {
      // The source-step list is not shown. Parsed text keeps the anonymous source
      // __ as a step of its own; it is the "__." prefix, not a call to print again.
      out.append("__.");
      const StepList& steps = value.asBytecode().steps;
      std::size_t first = 0;
      // The steps __ and out start the loop at 1 and give "__.out()"; out alone starts it at 0 and
      // gives the same text. An empty step list leaves just "__.".
      if (!steps.empty() && steps[0].name == "__" && steps[0].args.empty()) first = 1;
      for (std::size_t i = first; i < steps.size(); ++i) {
        if (i > first) out.push_back('.');
        out.append(formatStepCall(steps[i].name, joinedText(steps[i].args)));
      }
      return;
    }
    case ValueKind::kPredicate: {
      const Predicate& call = value.get<ValueKind::kPredicate>();
      out.append(formatStepCall(call.name, joinedText(call.args)));
      return;
    }
    case ValueKind::kBoolean: out.append(value.asBool() ? "true" : "false"); return;
    case ValueKind::kNullVal: out.append("null"); return;
    case ValueKind::kDate:
      out.append(strCat("datetime('", formatDateText(value.dateMillis()), "')"));
      return;
    default: out.push_back('?'); return;
  }
}

}  // namespace

std::string formatBytecode(const GremlinValue& value) {
  std::string out;
  appendValue(out, value);
  return out;
}

std::string formatStepCall(std::string_view name, std::string_view argumentText) {
  return strCat(name, "(", argumentText, ")");
}

}  // namespace korvane::values
