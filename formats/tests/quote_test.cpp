// quote: control characters escaped, everything else as it is, long text cut short.
#include <string>

#include <gtest/gtest.h>

#include "formats/quote.h"

namespace {

// Runs a table of raw strings through Quoted and compares each with its escaped form, null
// included, which must come out as an empty string; then quoteText is tried against a small buffer
// to pin where long text is cut.
TEST(QuoteText, ControlCharactersAreEscapedAndTheRestKept) {
  const struct {
    const char *name;
    std::string in, out;
  } rows[] = {
      {"ordinary path", "scan/pontos_30.txt", "scan/pontos_30.txt"},
      {"newline", "a\nb", "a\\nb"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"escape sequence", "x\033[31my", "x\\x1b[31my"},
      {"delete and bell", "\x7f\a", "\\x7f\\x07"},
      {"UTF-8 kept", "ma\xc3\xa7\xc3\xa3.txt", "ma\xc3\xa7\xc3\xa3.txt"},
      {"backslash kept", "cavalo\\Cavalo", "cavalo\\Cavalo"},
      {"empty", "", ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.out, Quoted(r.in.c_str()).c_str());
  }
  EXPECT_STREQ("", Quoted(nullptr).c_str());
}

// The 12 bytes hold 11 characters and the terminator, so a cut leaves 8 of text before the dots.
// In the last case 7 letters and a two-character escape would make 9.
TEST(QuoteText, TooLongIsCutWithAMark) {
  char out[12];
  EXPECT_STREQ("abcdefgh", quoteText("abcdefgh", out, sizeof out));
  EXPECT_STREQ("abcdefgh...", quoteText("abcdefghijklmnop", out, sizeof out));
  // An escape is never split.
  EXPECT_STREQ("abcdefg...", quoteText("abcdefg\nzzzz", out, sizeof out));
}

}  // namespace
