#pragma once
// The one rule by which a text from a caller or from stored data becomes a Gremlin
// string literal. Every such text in every Gremlin text the tools send goes through
// quoteGremlinString (or percentQuote where the stored form is percent-encoded);
// only fixed labels and keys, base64 pieces and decimal numbers are written bare.
//
// Under the engine's present lexer a literal has no escapes: it holds any byte but
// its own quote character. So a text without ' goes between single quotes, a text
// with ' but no " between double quotes, and the engine receives exactly the
// caller's bytes. A text holding both quote characters cannot be written at all;
// it is stored as "%%" followed by its percent encoding (percentEncode), so that it
// still names one thing of its own and never another (stripping its quotes would
// make a'b"c and abc the same entity). A text that itself begins with "%%" is
// stored that way too, so no text a caller sends can meet such a stored form.
//
// A lexer with backslash escapes gets the same stored texts (so stored names stay
// where they are) between single quotes with '\' and ' escaped.

#include <string>
#include <string_view>
#include <vector>

#include "access/string_literals.h"

namespace korvane::mcp::memory {

// Whether `text` is stored in its encoded form.
bool storedEncoded(std::string_view text);

// The text as the engine stores it: itself, or "%%" and its percent encoding.
std::string storedText(std::string_view text);

// Whether `stored`, as the engine gives it back, is an encoded form ("%%" first).
bool encodedForm(std::string_view stored);

// The text a stored form stands for: storedText's inverse. Every reader of results
// applies it (readResult), so no reply shows an encoded form.
std::string textFromStored(std::string_view stored);

// A literal for a text searched for inside stored texts: a text holding both quote
// characters is looked for in its percent encoding (without the "%%" that begins a
// whole stored text), so that it is found inside the stored forms that hold it.
std::string quoteSearchText(std::string_view text);

// The literals a name search looks for `text` with inside stored names, one for each
// stored form that can hold it: the text itself, for names stored as they are (left
// out when it holds both quote characters, which no such name does), and its percent
// encoding, for names stored encoded (left out when it is the text itself). A stored
// name that holds one of them need not hold the text (an encoded name holds "%27"
// for each apostrophe), so the search tests every name it finds again, decoded.
std::vector<std::string> storedNameSearchLiterals(std::string_view text);

// A literal the engine reads back as storedText(text).
std::string quoteGremlinString(std::string_view text);
std::string quoteGremlinString(std::string_view text, access::LiteralSyntax syntax);

// "'" + text + "'", unchanged inside: only for texts that hold no quote character
// and no backslash (base64 pieces, percent-encoded texts, hex identifiers).
std::string singleQuote(std::string_view text);

// singleQuote(percentEncode(text)): a literal that holds no quote character.
std::string percentQuote(std::string_view text);

}  // namespace korvane::mcp::memory
