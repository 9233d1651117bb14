/*
 * Asks for a yes or no before an operation goes ahead and returns the decision. The --yes flag is
 * tested first, then the terminal, so scripts get an answer without a read that could block.
 */
#include "cli/confirm.h"

#include <string>

#include "base/str_cat.h"

namespace korvane::cli {
namespace {

constexpr std::size_t kPromptBufferSize = 512;
constexpr std::size_t kAnswerBytes = 16;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Lowers the letters of `a` only, so `b` has to be given in lower case.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

bool confirmOperation(Io& io, std::string_view text, bool yes) {
  if (yes) return true;
  if (!io.inputIsTerminal()) {
    io.writeErr(
        strCat(text, "\nRefusing to continue without a terminal; pass --yes to confirm.\n"));
    return false;
  }
  std::string prompt = strCat(text, " Proceed? [y/N] ");
  // An overlong prompt counts as a refusal, with nothing shown and nothing read.
  if (prompt.size() > kPromptBufferSize) return false;
  io.writeErr(prompt);

  char buffer[kAnswerBytes];
  std::size_t n = io.readInput(buffer, sizeof buffer);
  if (n == 0) return false;
  std::string_view answer(buffer, n);
  while (!answer.empty() && isBlank(answer.front())) answer.remove_prefix(1);
  while (!answer.empty() && isBlank(answer.back())) answer.remove_suffix(1);
  // Pressing Enter alone leaves an empty answer after trimming, which matches neither word and so
  // cancels.
  if (equalsIgnoringCase(answer, "y") || equalsIgnoringCase(answer, "yes")) return true;
  io.writeErr("Cancelled.\n");
  return false;
}

}  // namespace korvane::cli
