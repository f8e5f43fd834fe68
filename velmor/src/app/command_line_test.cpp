// The command-line parser: values, errors, and where the parse stops.
#include "velmor/src/app/command_line.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velmor::app {
namespace {

using seams::RendererChoice;

// Checks the parser through tables of argument lists, each paired with the outcome it must give.
// The helper takes its list by value and puts a program name in front, since the parser skips the
// first element; without it the first argument of a case would be ignored. One test compares error
// messages, one looks for the help outcome, and one builds the expected CommandLine from defaults
// and compares whole objects. A failed check prints the arguments through describe.
ParseOutcome parse(std::vector<std::string> args) {
  args.insert(args.begin(), "velmor");
  return CommandLine::parse(args);
}

// Brackets go around each argument so that an empty one still shows: "--scale" followed by an
// empty string prints as [--scale][].
std::string describe(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += "[" + a + "]";
  return text;
}

TEST(CommandLine, ErrorsStopAtTheFirstBadArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // Stays false except for the rows where a frame count came without a game, the one error that
    // asks for the usage text first.
    bool usage_first = false;
  };
  // The rows sit on the edges of the checks: 4294967296 is one past 32 bits and
  // 18446744073709551616 one past 64 bits. The wrong case in "Hardware" and "-H" must be refused
  // as well.
  const Case cases[] = {
      {{"--scale"}, "--scale needs a value"},
      {{"--scale", "-2"}, "'-2' is not a scale"},
      {{"--scale", ""}, "'' is not a scale"},
      {{"--scale", "4294967296"}, "'4294967296' is not a scale"},
      {{"--scale", "++3"}, "'++3' is not a scale"},
      {{"--scale", "3x"}, "'3x' is not a scale"},
      {{"--resolution", "4294967296"}, "'4294967296' is not a resolution"},
      {{"--resolution"}, "--resolution needs a value"},
      {{"--headless"}, "--headless needs a frame count"},
      {{"--headless", "ten"}, "'ten' is not a frame count"},
      {{"--headless", "18446744073709551616", "a.3ds"},
       "'18446744073709551616' is not a frame count"},
      {{"--renderer"}, "--renderer needs a value"},
      {{"--renderer", "metal"}, "unknown renderer 'metal'"},
      {{"--rasterizer"}, "--rasterizer needs a value"},
      {{"--rasterizer", "Hardware"}, "unknown rasterizer 'Hardware'"},
      {{"--recompiled"}, "--recompiled needs a path"},
      {{"--rurodiriro"}, "--recompiled needs a path"},
      {{"--data"}, "--data needs a directory"},
      {{"--save-icon"}, "--save-icon needs a file"},
      {{"-"}, "unknown option '-'"},
      {{"--"}, "unknown option '--'"},
      {{"--fullscreen"}, "unknown option '--fullscreen'"},
      {{"-H"}, "unknown option '-H'"},
      // The bad option fails before a later --help is looked at.
      {{"--bogus", "--help"}, "unknown option '--bogus'"},
      {{"--headless", "10"}, "--headless needs a game", true},
      {{"--headless", "0", "--new3ds"}, "--headless needs a game", true},
  };
  for (const auto& c : cases) {
    // The outcome is kept in a variable because get_if returns a pointer into it.
    const ParseOutcome outcome = parse(c.args);
    const auto* error = std::get_if<ParseError>(&outcome);
    // ASSERT leaves the test here, since the lines below read through the pointer.
    ASSERT_NE(error, nullptr) << describe(c.args);
    EXPECT_EQ(error->message, c.message) << describe(c.args);
    EXPECT_EQ(error->usage_first, c.usage_first) << describe(c.args);
  }
}

TEST(CommandLine, HelpEndsTheParseWhateverFollows) {
  // Help wins over a bad option behind it and over an option that lacks its value, because the
  // walk ends at the help argument.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"},
                                               {"--help"},
                                               {"--help", "--bogus"},
                                               {"a.3ds", "-h", "--scale"}}) {
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse(args))) << describe(args);
  }
  // An option's value is taken whole, even when it reads as -h.
  const ParseOutcome outcome = parse({"--data", "-h"});
  // std::get would throw on another alternative, so the kind is asserted first.
  ASSERT_TRUE(std::holds_alternative<CommandLine>(outcome));
  EXPECT_EQ(std::get<CommandLine>(outcome).data, "-h");
}

TEST(CommandLine, Values) {
  struct Case {
    std::vector<std::string> args;
    // Sets on a default CommandLine just the fields that the arguments should change.
    std::function<void(CommandLine&)> expect;
  };
  // Repeated options and paths show that the last one wins, and a leading plus sign is accepted in
  // numbers. The resolution rows give 1 for 0 and 16 for both 40 and 4294967295.
  const Case cases[] = {
      {{}, [](CommandLine&) {}},
      {{"--scale", "+3"}, [](CommandLine& l) { l.scale = 3; }},
      {{"--scale", "0"}, [](CommandLine& l) { l.scale = 0; }},
      {{"--scale", "4294967295"}, [](CommandLine& l) { l.scale = 4294967295U; }},
      {{"--scale", "2", "--scale", "5"}, [](CommandLine& l) { l.scale = 5; }},
      {{"--resolution", "0"}, [](CommandLine& l) { l.resolution = 1; }},
      {{"--resolution", "40"}, [](CommandLine& l) { l.resolution = 16; }},
      {{"--resolution", "4294967295"}, [](CommandLine& l) { l.resolution = 16; }},
      {{"--resolution", "+7"}, [](CommandLine& l) { l.resolution = 7; }},
      {{"--renderer", "OpenGL"}, [](CommandLine& l) { l.renderer = RendererChoice::opengl; }},
      {{"--renderer", "VK"}, [](CommandLine& l) { l.renderer = RendererChoice::vulkan; }},
      {{"--renderer", "Null"}, [](CommandLine& l) { l.renderer = RendererChoice::software; }},
      {{"--rasterizer", "gpu"}, [](CommandLine& l) { l.rasterizer = true; }},
      {{"--rasterizer", "cpu"}, [](CommandLine& l) { l.rasterizer = false; }},
      {{"--recompiled", "lib.so"}, [](CommandLine& l) { l.rurodiriro = "lib.so"; }},
      {{"--rurodiriro", "a", "--recompiled", "b"}, [](CommandLine& l) { l.rurodiriro = "b"; }},
      {{"--data", "--portable"}, [](CommandLine& l) { l.data = "--portable"; }},
      {{"--save-icon", "-"}, [](CommandLine& l) { l.save_icon = "-"; }},
      {{"a.3ds", "b.cxi"}, [](CommandLine& l) { l.rom = "b.cxi"; }},
      {{""}, [](CommandLine& l) { l.rom = ""; }},
      {{"--headless", "0", "--test-pattern"},
       [](CommandLine& l) {
         // A count of 0 is a given count, and the test pattern stands in for the game, so this
         // line parses.
         l.headless = 0;
         l.test_pattern = true;
       }},
      {{"--headless", "+18446744073709551615", "a.3ds"},
       [](CommandLine& l) {
         // The largest 64-bit count still fits; the error table holds the next number up.
         l.headless = 18446744073709551615ULL;
         l.rom = "a.3ds";
       }},
      {{"--new3ds", "--profile", "--portable", "--interpreter", "--mute"},
       [](CommandLine& l) { l.new3ds = l.profile = l.portable = l.interpreter = l.mute = true; }},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(outcome)) << describe(c.args);
    CommandLine expected;
    c.expect(expected);
    // Comparing the whole object also catches an option that changes a field it should leave
    // alone.
    EXPECT_TRUE(std::get<CommandLine>(outcome) == expected) << describe(c.args);
  }
}

}  // namespace
}  // namespace velmor::app
