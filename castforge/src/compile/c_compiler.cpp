// Choosing the compiler.
#include "castforge/src/compile/c_compiler.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "castforge/src/compile/run_process.hpp"
#include "velmor-base/src/text.hpp"

namespace castforge::compile {
namespace {

// Settles which C compiler to run and asks it about itself through "--version". find_c_compiler
// prefers the caller's choice, otherwise takes the candidate from compiler_from_env_or_path, and
// accepts either only after a probe. The commands are built as argument lists from the program and
// its leading arguments, so a path with spaces stays one argument.
std::vector<std::string> with_version(const CCompiler& compiler) {
  std::vector<std::string> argv = compiler.command();
  argv.emplace_back("--version");
  return argv;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Runs of blanks count as one separator and quotes have no meaning: "clang\t -m64" gives clang and
// -m64.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_blank(text[end])) ++end;
    // Trailing blanks leave an empty range here, which must not become an empty argument.
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

std::string CCompiler::display() const {
  std::string out = program;
  for (const std::string& a : args) out += " " + a;
  return out;
}

std::vector<std::string> CCompiler::command() const {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

velmor::base::Result<CCompiler, std::string> find_c_compiler(
    const std::optional<CCompiler>& given) {
  const std::optional<CCompiler> candidate = given ? given : compiler_from_env_or_path();
  // A given or named compiler that does not answer is an error, with no fall back to gcc.
  if (candidate && probe_compiler(*candidate)) return *candidate;
  return std::unexpected(
      fmt::format("there is no C compiler ({}), install gcc or clang, or name it in CC",
                  candidate ? candidate->display() : "gcc"));
}

std::optional<CCompiler> compiler_from_env_or_path() {
  const char* cc = std::getenv("CC");
  // This has to turn away a CC of nothing but blanks, since words.front() below needs a word.
  if (cc != nullptr && velmor::base::is_valid_utf8(cc) &&
      !velmor::base::trim_whitespace(cc).empty()) {
    std::error_code ignored;
    // The whole value is tried as a path before it is split, so an existing "/tools/my cc" is kept
    // as one program.
    if (std::filesystem::exists(cc, ignored)) return CCompiler{cc, {}};
    std::vector<std::string> words = split_words(cc);
    CCompiler named{words.front(), {}};
    named.args.assign(words.begin() + 1, words.end());
    return named;
  }
  for (const char* name : {"gcc", "clang", "cc"}) {
    CCompiler found{name, {}};
    if (probe_compiler(found)) return found;
  }
  return std::nullopt;
}

bool probe_compiler(const CCompiler& compiler) {
  ProcessRun run;
  run.argv = with_version(compiler);
  run.quiet = true;
  const auto ran = run_process(run);
  return ran && *ran == 0;
}

bool compiler_is_gcc(const CCompiler& compiler) {
  std::string output;
  ProcessRun run;
  run.argv = with_version(compiler);
  run.output = &output;
  const auto ran = run_process(run);
  // Only a failed run ends the question here; the exit code is not looked at.
  if (!ran) return false;
  const std::string text = velmor::base::utf8_lossy(
      {reinterpret_cast<const std::uint8_t*>(output.data()), output.size()});
  return text.find("Free Software Foundation") != std::string::npos;
}

}  // namespace castforge::compile
