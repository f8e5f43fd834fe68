// Choosing the compiler from CC and the search path, the probe, the gcc test and the error.
#include "castforge/src/compile/c_compiler.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "castforge/testing/compile/fake_compiler_test_support.hpp"

namespace castforge::compile {
namespace {

// Sets CC for one test and puts the old value back.
class CcVariable {
 public:
  explicit CcVariable(const std::optional<std::string>& value) {
    // Copied into a string at once, because the setenv below may invalidate the pointer that
    // getenv returned.
    if (const char* old = ::getenv("CC")) old_ = old;
    if (value) {
      ::setenv("CC", value->c_str(), 1);
    } else {
      ::unsetenv("CC");
    }
  }
  ~CcVariable() {
    if (old_) {
      ::setenv("CC", old_->c_str(), 1);
    } else {
      ::unsetenv("CC");
    }
  }
  // A copy would put the old value back a second time, perhaps in the middle of another test.
  CcVariable(const CcVariable&) = delete;
  CcVariable& operator=(const CcVariable&) = delete;

 private:
  // Empty when CC was not set at all, so that the destructor removes the variable instead of
  // leaving it as an empty string.
  std::optional<std::string> old_;
};

constexpr const char* ADVICE = "), install gcc or clang, or name it in CC";

TEST(CCompiler, TheCandidateFromCc) {
  const testing::FakeCompilers fakes;
  std::filesystem::create_directories(fakes.folder() / "tool chain");
  // Blanks in both the folder and the file name. The script has to exist, as only an existing path
  // escapes being split into words.
  const auto spaced = fakes.script("tool chain/my cc", "exit 0\n");
  struct Row {
    std::optional<std::string> cc;
    std::string program;
    std::vector<std::string> args;
  };
  const std::vector<Row> rows = {
      {"  ", "gcc", {}},  // blank: the search path, where gcc answers first
      {std::nullopt, "gcc", {}},
      {"clang -m64", "clang", {"-m64"}},
      {"  clang\t -m64  -O1 ", "clang", {"-m64", "-O1"}},
      {spaced.string(), spaced.string(), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cc.value_or("(unset)"));
    // Lives for one pass of the loop, so each row starts from the CC the test began with.
    const CcVariable cc(row.cc);
    const auto found = compiler_from_env_or_path();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, row.program);
    EXPECT_EQ(found->args, row.args);
  }
}

TEST(CCompiler, ACompilerThatDoesNotAnswerIsAnErrorWithoutFallBack) {
  const testing::FakeCompilers fakes;
  {
    const CcVariable cc("no-such-cc -x  -y");
    const auto found = find_c_compiler(std::nullopt);
    ASSERT_FALSE(found);
    // The two blanks before -y come back as one, because the message joins the split words again.
    EXPECT_EQ(found.error(), std::string("there is no C compiler (no-such-cc -x -y") + ADVICE);
  }
  const auto zig = fakes.script("zig", "exit 0\n");
  const CCompiler given{zig.string(), {"cc"}};
  EXPECT_TRUE(find_c_compiler(given));
  // The same compiler value is asked for before and after its script is removed, so the file's
  // absence alone causes the error.
  std::filesystem::remove(zig);
  const auto gone = find_c_compiler(given);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "there is no C compiler (" + zig.string() + " cc" + ADVICE);

  // This one starts but exits with 1, which counts as no answer just as a missing program does.
  const CCompiler failing{fakes.script("failing", "exit 1\n").string(), {}};
  EXPECT_FALSE(probe_compiler(failing));
  EXPECT_TRUE(probe_compiler({"gcc", {}}));
}

TEST(CCompiler, OnlyAVersionTextNamingTheFoundationIsGcc) {
  const testing::FakeCompilers fakes;
  EXPECT_TRUE(compiler_is_gcc({"gcc", {}}));
  EXPECT_FALSE(compiler_is_gcc({"clang-19", {}}));
  EXPECT_FALSE(compiler_is_gcc({"no-such-cc", {}}));
  // The word gcc in the version text is not enough without the Foundation's name.
  const auto plain = fakes.script("plain", "echo 'gcc (Debian 12.2.0-14) 12.2.0'\n");
  EXPECT_FALSE(compiler_is_gcc({plain.string(), {}}));
  // Only the standard output counts, whatever the exit code.
  const auto noisy =
      fakes.script("noisy",
                   "echo 'Free Software Foundation' >&2\necho 'This is free software; see the "
                   "source.\nCopyright (C) 2022 Free Software Foundation, Inc.'\nexit 3\n");
  // Exit code 3 does not matter here, though probe_compiler would refuse this compiler.
  EXPECT_TRUE(compiler_is_gcc({noisy.string(), {}}));
  // The right text on the error stream alone must not count.
  const auto on_errors = fakes.script("on_errors", "echo 'Free Software Foundation' >&2\n");
  EXPECT_FALSE(compiler_is_gcc({on_errors.string(), {}}));
}

}  // namespace
}  // namespace castforge::compile
