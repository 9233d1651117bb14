#pragma once
// The field rules of the delimited-text readers: splitting a line into fields (with
// double-quoted fields), typing a field's text as a property value, and reading an
// external id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/property_value.h"

namespace korvane::import {

// The fields of one line. Views point into the line or into `unquoted`, which holds
// the text of quoted fields; both stay valid until the next split into this object.
struct CsvFields {
  std::vector<std::string_view> fields;
  std::string unquoted;

  std::size_t size() const { return fields.size(); }
  std::string_view operator[](std::size_t i) const { return fields[i]; }
};

// Splits a line (without its newline and carriage return) at `delimiter`. A field
// that starts with a double quote is quoted: inside it, two double quotes give one,
// a double quote followed by anything else (or standing last) closes it, and one
// delimiter right after the closing quote is skipped; the next field starts there.
// A double quote elsewhere is an ordinary byte. The bytes after the last delimiter
// form one more field, also when there are none: "a,b," gives a, b and "".
void splitCsvLine(std::string_view line, char delimiter, CsvFields& out);

// The header of a file split plainly (no quotes) at `delimiter`, each name trimmed of
// spaces, tabs, carriage returns and newlines.
std::vector<std::string> splitHeaderLine(std::string_view line, char delimiter);

// A field's value: an integer (optional sign, decimal digits, underscores between
// digits ignored, fits 64 bits), else a floating number (decimal or "0x" hexadecimal,
// exponent, inf, infinity, nan in any case), else the text as it is.
storage::PropertyValue typeCsvValue(std::string_view text);

// An external id: an unsigned 64-bit decimal ("+" allowed, underscores between
// digits ignored, "-" only before zeros, giving 0). None for anything else.
std::optional<std::uint64_t> readExternalId(std::string_view text);

// A signed 64-bit decimal by the same digit rules; none when it is not one.
std::optional<std::int64_t> readSignedInteger(std::string_view text);

// A complete floating-point number by the rules of typeCsvValue; none otherwise.
std::optional<double> readFloat(std::string_view text);

// Property value of an external id: an integer when it fits, else its decimal text.
storage::PropertyValue externalIdValue(std::uint64_t id);

}  // namespace korvane::import
