#pragma once
// Writing JSON text: strings from stored bytes, and doubles in plain decimal.

#include <string>
#include <string_view>

namespace korvane::server {

// A quotation mark, the bytes, a quotation mark. Inside, '"' and '\' get a '\' before
// them; tab, line feed and carriage return are written \t, \n and \r; every other
// byte below 0x20 is written \u00XX (lower-case hex); every other byte, DEL and bytes
// of 0x80 and above included, is written unchanged.
void appendJsonString(std::string& out, std::string_view bytes);

// A finite double as the shortest plain decimal that reads back as the same double:
// never an exponent (1e21 is a 1 and 21 zeros, 1e-7 is 0.0000001), and always with a
// fraction, so a reader can tell it from an integer (3.0 stays 3.0, -0.0 stays -0.0).
void appendPlainDouble(std::string& out, double value);

}  // namespace korvane::server
