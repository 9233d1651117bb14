#pragma once
// Case folding for searches that ignore case. foldCase maps every letter to its
// Unicode simple lowercase form for the scripts people's names are written in: ASCII,
// Latin-1, Latin Extended-A, Latin Extended Additional (Vietnamese and the like),
// Greek (final sigma folds to sigma), Cyrillic, Armenian and the fullwidth Latin
// letters. Every other code point, and every byte that starts no well-formed UTF-8
// sequence, is kept as it is, so folding never fails and never grows a text by more
// than the lowercase forms' own lengths. Simple means one code point to one code
// point: "ß" stays "ß" and "İ" becomes "i".

#include <string>
#include <string_view>

namespace korvane {

std::string foldCase(std::string_view text);

// Whether `text`, folded, contains `foldedPart` (a text foldCase already folded).
bool foldedContains(std::string_view text, std::string_view foldedPart);

}  // namespace korvane
