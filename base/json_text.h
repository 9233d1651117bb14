#pragma once
// The JSON text every JSON reader and writer of KorvaneDB has in common: string
// literals written from stored bytes, doubles written as decimals, and the escapes
// of a string literal read back.
//
// Strings are bytes, not checked UTF-8: whatever bytes are stored are written as
// they stand (0x7F and 0x80 and up included), so the text reads back as the same
// bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

enum class JsonEscapes {
  // Tab, line feed and carriage return get their short escapes; every other byte
  // below 0x20 is written \u00XX.
  kTabNewlineReturn,
  // Backspace and form feed get their short escapes too.
  kAllShortForms,
};

// A quotation mark, the bytes, a quotation mark. Inside, '"' and '\' get a '\' before
// them and bytes below 0x20 are escaped as `escapes` says (\u00XX in lower-case hex
// where no short form is used); every other byte is written unchanged.
void appendJsonString(std::string& out, std::string_view bytes,
                      JsonEscapes escapes = JsonEscapes::kTabNewlineReturn);

// A finite double as the shortest decimal that reads back as the same double (it may
// have an exponent), with ".0" after it where it would otherwise read as an integer
// (1 is "1.0", -0 is "-0.0").
void appendShortestDouble(std::string& out, double value);

// A finite double as the shortest plain decimal that reads back as the same double:
// never an exponent (1e21 is a 1 and 21 zeros, 1e-7 is 0.0000001), and always with a
// fraction, so a reader can tell it from an integer (3.0 stays 3.0, -0.0 stays -0.0).
void appendPlainDouble(std::string& out, double value);

// A double as query results and MCP replies write it: a finite value as the shortest
// plain decimal that reads back as the same double, never an exponent and no fraction
// forced on it (2.0 is "2", 0.1 is "0.1", 1e21 is a 1 and 21 zeros); NaN as the string
// "nan" and the infinities as the strings "inf" and "-inf", since JSON numbers cannot
// hold them.
void appendJsonDouble(std::string& out, double value);

// Text as a JSON string (all short escapes) when it is valid UTF-8, otherwise as an
// array of its byte values (0 to 255), so a reader never meets bytes that are not
// UTF-8.
void appendJsonText(std::string& out, std::string_view bytes);

// Writes compact JSON (no blanks) into a string, value by value: the caller opens and
// closes arrays and objects in order and gives each member's name before its value;
// the commas and colons come by themselves. Strings go through appendJsonText and
// doubles through appendJsonDouble.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);
  void string(std::string_view text);
  void integer(std::int64_t value);
  void unsignedInteger(std::uint64_t value);
  void number(double value);
  void boolean(bool value);
  void null();
  // A complete JSON text, inserted as one value.
  void raw(std::string_view json);

  std::string& out() { return out_; }

 private:
  void separate();

  std::string& out_;
  // A value or member was written in the open container, so the next one needs a
  // comma before it.
  bool needComma_ = false;
};

// The byte a one-letter escape of a string literal stands for ('n' for "\n", and '"',
// '\', '/', 'b', 'f', 'r', 't'); none for any other letter, "\u" included.
std::optional<char> jsonShortEscape(char letter);

// The value of one hex digit, or -1.
int hexDigitValue(char c);

}  // namespace korvane
