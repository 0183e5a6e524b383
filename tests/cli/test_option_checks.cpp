// The option checks both programs share: what each takes, what it hands on to CLI11's own
// conversion, and the one wording of a refusal.
#include <gtest/gtest.h>

#include <string>

#include "OptionChecks.h"

namespace {

// Runs each validator over one text and compares two results: the message it returns, empty when
// the text is taken, and the text itself, which a check may rewrite in place before CLI11 converts
// it. One table feeds all the validators through the same loop; a second test fixes how numbers
// and bounds are spelled.
struct TCheckCase {
  const char* Name;
  CLI::Validator Check;
  std::string Text;
  std::string Refusal;   // empty: taken
  std::string HandedOn;  // what CLI11 converts when taken
};

TEST(OptionChecks, TakeRewriteOrRefuseInOneWording) {
  // Both bounds are taken here. 1e3 is refused for its form, not its size: 1000 would lie well
  // inside 0.001 to 3600.
  const CLI::Validator seconds = DecimalIn("a number of seconds", 0.001, 3600);
  // The last argument shuts out the lower bound itself, so 0 is refused and 0.1 taken, and the
  // wording changes to match.
  const CLI::Validator above =
      DecimalIn("a number of seconds", 0, 65535, TDecimalForm::Plain, true);
  const CLI::Validator rate = DecimalIn("a rate", 0, 1, TDecimalForm::Finite);
  // 010 must be handed on as 10, since a conversion that infers the base would read it as octal 8.
  // 18446744073709551616 is 2^64, one past UINT64_MAX, and must fail as out of range rather than
  // wrap to 0.
  const TCheckCase cases[] = {
      {"a leading zero is decimal", WholeNumber(1, 100), "010", "", "10"},
      {"the upper bound", WholeNumber(1, 65535), "65535", "", "65535"},
      {"hex", WholeNumber(1, 100), "0x10", "'0x10' is not a whole number", ""},
      {"a sign", WholeNumber(1, 100), "+7", "'+7' is not a whole number", ""},
      {"a space", WholeNumber(1, 100), " 7", "' 7' is not a whole number", ""},
      {"nothing", WholeNumber(0, 100), "", "'' is not a whole number", ""},
      {"below", WholeNumber(10, 2000), "9", "'9' is not in the range 10 to 2000", ""},
      {"beyond 64 bits", WholeNumber(0, UINT64_MAX), "18446744073709551616",
       "'18446744073709551616' is not in the range 0 to 18446744073709551615", ""},
      {"seconds with a fraction", seconds, "0.3", "", "0.3"},
      {"seconds at the lower bound", seconds, "0.001", "", "0.001"},
      {"plain seconds refuse an exponent", seconds, "1e3",
       "'1e3' is not a number of seconds from 0.001 to 3600", ""},
      {"plain seconds refuse a bare fraction", seconds, ".5",
       "'.5' is not a number of seconds from 0.001 to 3600", ""},
      {"above a bound excludes it", above, "0",
       "'0' is not a number of seconds above 0 and up to 65535", ""},
      {"above a bound takes what is over it", above, "0.1", "", "0.1"},
      {"a finite form takes an exponent", rate, "5e-1", "", "5e-1"},
      {"a finite form refuses infinity", rate, "inf", "'inf' is not a rate from 0 to 1", ""},
      {"a finite form refuses not-a-number", rate, "nan", "'nan' is not a rate from 0 to 1", ""},
      {"a rate above one", rate, "1.5", "'1.5' is not a rate from 0 to 1", ""},
      {"a path", PathValue, "/tmp/x", "", "/tmp/x"},
      {"a path like an option", PathValue, "-v", "'-v' is not a path (write ./-v for that)", ""},
      {"a flag alone", NoValue, "true", "", "true"},
      {"a flag given a value", NoValue, "yes", "takes no value ('yes' given)", ""},
  };
  for (const TCheckCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = c.Text;
    EXPECT_EQ(c.Check(text), c.Refusal);
    // HandedOn means nothing for a refused row, so the text is compared only after acceptance.
    if (c.Refusal.empty()) {
      EXPECT_EQ(text, c.HandedOn);
    }
  }
}

TEST(OptionChecks, DecimalTextHasNoExponentOrTrailingZeros) {
  EXPECT_EQ(DecimalText(2), "2");
  EXPECT_EQ(DecimalText(0.3), "0.3");
  // Default stream formatting would give 1e+06 here.
  EXPECT_EQ(DecimalText(1e6), "1000000");
  EXPECT_EQ(RangeText(10, 2000), "10 to 2000");
}

}  // namespace
