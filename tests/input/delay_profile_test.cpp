/*
 * Pins down how text becomes the signed 32-bit entries of a delay profile, and how loading one
 * from a file fails. Parsing is checked twice: against a hand-written table, and against the
 * standard stream extraction on generated texts. The loading tests then use real files to check
 * the exact messages, where reading stops, and input long enough to be read in pieces.
 */
#include "input/delay_profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

struct ProfileCase {
  const char* name;
  std::string text;
  // True as soon as one number is read: a bad token after it ends the reading but is not an error.
  bool ok;
  std::vector<std::int32_t> entries;
};

TEST(ParseDelayProfile, ReadsAsFormattedExtraction) {
  // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit an int before
  // the minus is applied. The NUL case passes its length, as the string would otherwise end at the
  // NUL.
  const ProfileCase cases[] = {
      {"one per line", "20\n40\n-1\n60\n", true, {20, 40, -1, 60}},
      {"spread over lines", "20 40\n\n\t-1\r\n   60", true, {20, 40, -1, 60}},
      {"last number without line break", "5 6", true, {5, 6}},
      {"word in the middle", "20 x 40", true, {20}},
      {"sign starts the next number", "12-5", true, {12, -5}},
      {"decimal point ends reading", "12.5 7", true, {12}},
      {"letters end reading", "12abc 7", true, {12}},
      {"explicit plus", "+8 -100", true, {8, -100}},
      {"largest and smallest", "2147483647 -2147483648", true, {2147483647, -2147483647 - 1}},
      {"out of range ends reading", "1 2147483648 3", true, {1}},
      {"negative out of range ends reading", "1 -2147483649 3", true, {1}},
      {"hex is a zero and a word", "0x10", true, {0}},
      {"vertical tab and form feed are white space", "\v1\f2", true, {1, 2}},
      {"NUL ends reading", std::string("4\0 5", 4), true, {4}},
      {"empty", "", false, {}},
      {"only white space", " \n\t\n", false, {}},
      {"first token a word", "delay 20 40", false, {}},
      {"lone sign", "- 5", false, {}},
      {"first number out of range", "99999999999 1", false, {}},
  };
  for (const ProfileCase& c : cases) {
    DelayProfile profile;
    EXPECT_EQ(parseDelayProfile(c.text, profile), c.ok) << c.name;
    // Compared for failing texts too, so a failed parse must leave no entries behind.
    EXPECT_EQ(profile.entries, c.entries) << c.name;
  }
}

// What formatted extraction of signed 32-bit integers reads from `text`.
std::vector<std::int32_t> streamExtraction(const std::string& text) {
  std::istringstream in(text);
  // A stream starts with the global locale, whose digit grouping could change what counts as a
  // number.
  in.imbue(std::locale::classic());
  std::vector<std::int32_t> values;
  std::int32_t value = 0;
  // An out-of-range number sets the fail bit, so the loop ends before the clamped value is stored.
  while (in >> value) {
    values.push_back(value);
  }
  return values;
}

// The reader must agree with the standard formatted extraction it stands in
// for, on every text of a small alphabet that matters to it.
TEST(ParseDelayProfile, AgreesWithStreamExtraction) {
  const char alphabet[] = {'1', '0', '-', '+', ' ', '\n', 'x', '.', '9'};
  const std::size_t letters = sizeof alphabet;
  std::size_t total = 1;
  // total is 9 to the power len, the number of texts of that length, so lengths 0 to 5 give 66430
  // texts.
  for (int len = 0; len <= 5; ++len, total *= letters) {
    for (std::size_t code = 0; code < total; ++code) {
      std::string text;
      // Reads code as a base-9 number, lowest digit first. With len 2, code 11 gives 11 % 9 = 2,
      // then 11 / 9 = 1, which is the text "-0".
      for (std::size_t c = code, k = 0; k < static_cast<std::size_t>(len); ++k, c /= letters) {
        text.push_back(alphabet[c % letters]);
      }
      DelayProfile profile;
      parseDelayProfile(text, profile);
      ASSERT_EQ(profile.entries, streamExtraction(text)) << "text \"" << text << "\"";
    }
  }
  // Limits and long digit strings are beyond the five letters above. Leading zeros must not count
  // as overflow: the 26-digit text is just 42.
  for (const char* text : {"2147483647 1", "2147483648 1", "-2147483648 1", "-2147483649 1",
                           "00000000000000000000000042 1", "99999999999999999999 1"}) {
    DelayProfile profile;
    parseDelayProfile(text, profile);
    EXPECT_EQ(profile.entries, streamExtraction(text)) << text;
  }
}

TEST(LoadDelayProfile, ReportsEachFailure) {
  test::TempDir dir;
  test::writeFile(dir / "good.txt", "10 -1 30\n");
  test::writeFile(dir / "empty.txt", "");
  test::writeFile(dir / "word.txt", "delay\n");
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    std::string message;
  } cases[] = {
      {"good", dir / "good.txt", true, ""},
      {"missing", dir / "missing.txt", false,
       "Failed to open delay and error profile: " + (dir / "missing.txt") + "\n"},
      {"folder", dir.path.string(), false,
       "Failed to open delay and error profile: " + dir.path.string() + "\n"},
      {"empty", dir / "empty.txt", false,
       "Failed to parse delay and error profile - file empty: " + (dir / "empty.txt") + "\n"},
      {"word", dir / "word.txt", false,
       "Failed to parse delay and error profile - file empty: " + (dir / "word.txt") + "\n"},
  };
  // The message starts empty and must stay so on success. A folder has to give the open failure,
  // not the parse failure.
  for (const Case& c : cases) {
    DelayProfile profile;
    std::string message;
    EXPECT_EQ(loadDelayProfile(c.path, profile, message), c.ok) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

// Reading stops where parsing stops, so a good start followed by endless
// data still loads.
TEST(LoadDelayProfile, StopsReadingAtTheFirstBadToken) {
  // The first byte is a NUL, which ends parsing with no entries, hence the "file empty" message. A
  // loader that read to the end of the file first would never return.
  const std::string path = "/dev/zero";
  if (!test::fileExists(path)) {
    GTEST_SKIP() << "no /dev/zero";
  }
  DelayProfile profile;
  std::string message;
  EXPECT_FALSE(loadDelayProfile(path, profile, message));
  EXPECT_EQ(message, "Failed to parse delay and error profile - file empty: /dev/zero\n");
}

TEST(LoadDelayProfile, ReadsAcrossBlockBoundaries) {
  test::TempDir dir;
  std::string text;
  std::vector<std::int32_t> expected;
  // Makes over 300 kB of text. The numbers grow from 4 to 6 digits, so block ends can fall inside
  // one; a number split there would show up as two entries.
  for (std::int32_t k = 0; k < 50000; ++k) {
    text += std::to_string(k * 7 - 1000) + (k % 3 == 0 ? "\n" : " ");
    expected.push_back(k * 7 - 1000);
  }
  test::writeFile(dir / "long.txt", text);
  DelayProfile profile;
  std::string message;
  ASSERT_TRUE(loadDelayProfile(dir / "long.txt", profile, message)) << message;
  EXPECT_EQ(profile.entries, expected);
}

}  // namespace
}  // namespace rtpsim
