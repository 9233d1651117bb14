/*
 * Drives confirmOperation with a StringIo standing in for the user and checks the verdict and the
 * exact text on err. With a terminal it prompts and reads an answer. Without one it refuses, and
 * the yes argument confirms before either happens.
 */
#include "cli/confirm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::cli {
namespace {

constexpr const char* kPrompt = "Confirm this import or export. Proceed? [y/N] ";

struct AnswerCase {
  std::string input;
  bool confirmed;
  const char* afterPrompt;
};

TEST(ConfirmOperationTest, TerminalAnswers) {
  // "yes" and 13 blanks fill the 16 bytes, so the "no" behind them goes unseen; 16 blanks hide a
  // "yes" the same way and count as an empty answer, which cancels.
  const std::vector<AnswerCase> cases = {
      {"Y\n", true, ""},
      {"yes \n", true, ""},
      {"YES\r\n", true, ""},
      {"\t y\t\n", true, ""},
      {"yep\n", false, "Cancelled.\n"},
      {"n\n", false, "Cancelled.\n"},
      {"\n", false, "Cancelled.\n"},
      {"", false, ""},  // end of input refuses without a word
      // Only the first 16 bytes are read.
      {"yes" + std::string(13, ' ') + "no\n", true, ""},
      {std::string(16, ' ') + "yes\n", false, "Cancelled.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    StringIo io;
    io.terminal = true;
    io.input = c.input;
    EXPECT_EQ(confirmOperation(io, "Confirm this import or export.", false), c.confirmed);
    EXPECT_EQ(io.err, std::string(kPrompt) + c.afterPrompt);
    EXPECT_EQ(io.out, "");
  }
}

TEST(ConfirmOperationTest, WithoutATerminalRefusesAndSaysHowToConfirm) {
  StringIo io;
  // This would confirm if it were read, so the refusal shows that piped input is no answer.
  io.input = "yes\n";
  EXPECT_FALSE(confirmOperation(io, "Install the KorvaneDB system service.", false));
  EXPECT_EQ(io.err,
            "Install the KorvaneDB system service.\n"
            "Refusing to continue without a terminal; pass --yes to confirm.\n");
}

TEST(ConfirmOperationTest, YesConfirmsWithoutPromptOrRead) {
  for (bool terminal : {false, true}) {
    StringIo io;
    io.terminal = terminal;
    io.input = "n\n";
    EXPECT_TRUE(confirmOperation(io, "Confirm this import or export.", true));
    EXPECT_EQ(io.err, "");
  }
}

TEST(ConfirmOperationTest, PromptThatDoesNotFitIsRefusedSilently) {
  // The suffix is 16 bytes, so 496 x's make a prompt of 512 and pass, while 497 make 513 and are
  // refused.
  const std::string suffix = " Proceed? [y/N] ";
  StringIo fits;
  fits.terminal = true;
  fits.input = "y";
  EXPECT_TRUE(confirmOperation(fits, std::string(512 - suffix.size(), 'x'), false));
  StringIo over;
  over.terminal = true;
  over.input = "y";
  EXPECT_FALSE(confirmOperation(over, std::string(513 - suffix.size(), 'x'), false));
  EXPECT_EQ(over.err, "");
}

}  // namespace
}  // namespace korvane::cli
