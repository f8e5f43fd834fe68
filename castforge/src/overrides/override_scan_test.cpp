// The scan of one source: the working copy's comments and literals, the uses it finds and the
// names it gives them, and each error with the text that caused it.
#include "castforge/src/overrides/override_scan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace castforge::overrides {
namespace {

// Table-driven checks of the scan at two levels: the blanked copy alone, then whole sources
// through the parser. The first table compares copies exactly, spaces included. The other two
// split the parser's results into sources that must scan without error, some giving no entries,
// and sources that must fail with one exact message. Each case sets a trace of its source text, so
// that a failure shows which row caused it.
TEST(OverrideScan, TheWorkingCopyBlanksCommentsAndLiterals) {
  struct Case {
    std::string text;
    std::string copy;
  };
  // The number of spaces matters. In "b\"c" the literal holds four characters, b, the backslash,
  // the quote and c, and so leaves four spaces between its quotes. An unclosed block comment
  // leaves one space, whereas a line comment at the end of the text leaves nothing.
  const std::vector<Case> cases = {
      {"a // c\nb", "a \nb"},
      {"a // c", "a "},
      {"a /* c */ b", "a   b"},
      {"/*/ x */y", " y"},
      {"/* open", " "},
      {"x /**/ y", "x   y"},
      {"'a' \"b\\\"c\"", "' ' \"    \""},
      {"\"\xC3\xA9\"", "\" \""},  // one character, one space
      {"\"a\nb\"", "\"   \""},
      {"x / \"y\"", "x / \" \""},
      {"x/'/'", "x/' '"},
      {"\"// no comment\" /* \"no literal\" */", "\"             \"  "},
      {"\xFF\"\xC3\"x", "\xFF\" \"x"},  // a broken sequence does not swallow the quote
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(override_scan_copy(c.text), c.copy);
  }
}

// The wrapper's name is not listed, because the test derives it from the override's name.
struct Found {
  std::string override_name;
  std::optional<std::string> module;
  std::uint32_t address;
};

TEST(OverrideScan, UsesAndTheirNames) {
  struct Case {
    std::string text;
    std::vector<Found> found;
  };
  // The rows pin the spelling kept in names against the value parsed: 0100 is decimal 100 but
  // stays "0100" in the name. The bytes C2 A0 and E3 80 80 are a no-break and an ideographic
  // space, both allowed before the parenthesis. Offset 16 appears three times in one row without a
  // clash, since each use has a different module or none.
  const std::vector<Case> cases = {
      {"int x;\n", {}},
      {"#include \"overrides.h\"\nKESTLE_OVERRIDE(0x00100000) {\n  ctx->r[0] = 1;\n}\n",
       {{"override_0x00100000", std::nullopt, 0x00100000}}},
      {"KESTLE_OVERRIDE( 0x101 /* thumb */ )", {{"override_0x101", std::nullopt, 0x101}}},
      {"KESTLE_OVERRIDE (0x100)", {{"override_0x100", std::nullopt, 0x100}}},
      {"KESTLE_OVERRIDE\n(\n  256\n)", {{"override_256", std::nullopt, 256}}},
      {"KESTLE_OVERRIDE\xC2\xA0\xE3\x80\x80(7)", {{"override_7", std::nullopt, 7}}},
      {"KESTLE_OVERRIDE(0X1f) KESTLE_OVERRIDE(0xFFFFFFFF)",
       {{"override_0X1f", std::nullopt, 0x1F}, {"override_0xFFFFFFFF", std::nullopt, 0xFFFFFFFF}}},
      {"KESTLE_OVERRIDE(4294967295)", {{"override_4294967295", std::nullopt, 0xFFFFFFFF}}},
      {"KESTLE_OVERRIDE(0100)", {{"override_0100", std::nullopt, 100}}},
      {"KESTLE_OVERRIDE_IN(mod_a, 0x10) KESTLE_OVERRIDE(0x10) KESTLE_OVERRIDE_IN(mod_b, 16)",
       {{"override_mod_a_0x10", "mod_a", 0x10},
        {"override_0x10", std::nullopt, 0x10},
        {"override_mod_b_16", "mod_b", 16}}},
      {"KESTLE_OVERRIDE_IN( 9lives ,\t0x3 )", {{"override_9lives_0x3", "9lives", 3}}},
      {"KESTLE_OVERRIDE(1)KESTLE_OVERRIDE(2)",
       {{"override_1", std::nullopt, 1}, {"override_2", std::nullopt, 2}}},
      {"\xFFKESTLE_OVERRIDE(3)", {{"override_3", std::nullopt, 3}}},
      // None of these is a use.
      {"// KESTLE_OVERRIDE(1)\n/* KESTLE_OVERRIDE(2) */ \"KESTLE_OVERRIDE(3)\" "
       "'KESTLE_OVERRIDE(4)' MY_KESTLE_OVERRIDE(5) _KESTLE_OVERRIDE(6) 7KESTLE_OVERRIDE(7)",
       {}},
      {"KESTLE_OVERRIDES(1) KESTLE_OVERRIDE_INX(a, 1) KESTLE_OVERRIDE; KESTLE_OVERRIDE_IN", {}},
      {"/*/ KESTLE_OVERRIDE(1) */ \"\\\" KESTLE_OVERRIDE(2)\n KESTLE_OVERRIDE(3)\"", {}},
      {"x = a / \"KESTLE_OVERRIDE(1)\";", {}},
      {"/* unclosed KESTLE_OVERRIDE(1)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto entries = parse_overrides(c.text);
    // The fatal assertions stop the test before a missing result is dereferenced or an entry past
    // the end is read.
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), c.found.size());
    for (std::size_t i = 0; i < c.found.size(); ++i) {
      const OverrideEntry& e = (*entries)[i];
      EXPECT_EQ(e.override_name, c.found[i].override_name);
      // "override_" has nine characters, so the rest is the suffix that both names share.
      EXPECT_EQ(e.original_name, "original_" + c.found[i].override_name.substr(9));
      EXPECT_EQ(e.module, c.found[i].module);
      EXPECT_EQ(e.address, c.found[i].address);
    }
  }
}

TEST(OverrideScan, ErrorsNameWhatWasWritten) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Messages quote the argument as it stands in the blanked copy, trimmed only at its ends: a
  // literal holding ")" shows as a quoted space, and the inner space of "0x10 0" stays. The
  // repeated-target message instead prints the parsed value as eight hexadecimal digits, so 0x100
  // and 256 are both reported as 0x00000100. The #define row shows that a macro definition is read
  // like a use, its parameter x failing as a number.
  const std::vector<Case> cases = {
      {"KESTLE_OVERRIDE()", " is not an address"},
      {"KESTLE_OVERRIDE(+5)", "+5 is not an address"},
      {"KESTLE_OVERRIDE(0x1_0)", "0x1_0 is not an address"},
      {"KESTLE_OVERRIDE(0x)", "0x is not an address"},
      {"KESTLE_OVERRIDE(-1)", "-1 is not an address"},
      {"KESTLE_OVERRIDE(4294967296)", "4294967296 is not an address"},
      {"KESTLE_OVERRIDE(0x100000000)", "0x100000000 is not an address"},
      {"KESTLE_OVERRIDE(0x10 0)", "0x10 0 is not an address"},
      {"KESTLE_OVERRIDE(\")\")", "\" \" is not an address"},
      {"KESTLE_OVERRIDE(0x1, 2)", "KESTLE_OVERRIDE takes an address"},
      {"KESTLE_OVERRIDE(,)", "KESTLE_OVERRIDE takes an address"},
      {"KESTLE_OVERRIDE((0x100))", "(0x100 is not an address"},
      {"KESTLE_OVERRIDE(0x100", "a KESTLE_OVERRIDE is not closed"},
      {"KESTLE_OVERRIDE_IN(a, 1", "a KESTLE_OVERRIDE is not closed"},
      {"KESTLE_OVERRIDE_IN(mod)", "KESTLE_OVERRIDE_IN takes a module and an offset"},
      {"KESTLE_OVERRIDE_IN(mod, 1, 2)", "KESTLE_OVERRIDE_IN takes a module and an offset"},
      {"KESTLE_OVERRIDE_IN(, 0x10)", " is not a module name"},
      {"KESTLE_OVERRIDE_IN(mod-a, 0x10)", "mod-a is not a module name"},
      {"KESTLE_OVERRIDE_IN(m\xC3\xA9, 0x10)", "m\xC3\xA9 is not a module name"},
      {"KESTLE_OVERRIDE_IN(mod, +1)", "+1 is not an address"},
      {"KESTLE_OVERRIDE(0x100) {}\nKESTLE_OVERRIDE(256) {}", "0x00000100 is overridden twice"},
      {"KESTLE_OVERRIDE_IN(mod_a, 0x10) KESTLE_OVERRIDE_IN(mod_a, 16)",
       "0x00000010 is overridden twice"},
      {"#define KESTLE_OVERRIDE(x) void override_##x(Context* ctx)", "x is not an address"},
      // The first error ends the scan.
      {"KESTLE_OVERRIDE(1) KESTLE_OVERRIDE(q) KESTLE_OVERRIDE(", "q is not an address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto entries = parse_overrides(c.text);
    // An unexpected success has to end the test here, since a result that holds a value has no
    // error to compare.
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), c.error);
  }
}

}  // namespace
}  // namespace castforge::overrides
