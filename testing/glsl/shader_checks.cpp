/*
 * Judges shader texts with two tools in turn and reports the first objection as a string, empty
 * for a pass. Each text is first compiled and its SPIR-V validated in this process; one that gets
 * through is written to a scratch folder and given to a glslangValidator child, whose output goes
 * to a log there. Starting and finishing a child are separate steps, so a batch can overlap them.
 * Each started child has to be finished before the scratch folder goes.
 */
#include "testing/glsl/shader_checks.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <spirv-tools/libspirv.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "velmor-base/src/processors.hpp"
#include "velmor-gpu/src/shader/glsl/compile.hpp"

extern char** environ;

namespace velmor::testing::glsl {
namespace {

namespace fs = std::filesystem;

// A folder of its own under the temporary folder, removed with the checker.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "velmor-glsl-XXXXXX").string();
    // mkdtemp fills in the X's in place. On failure path_ stays empty, which callers test before
    // they write anything.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // A copy's destructor would remove the folder while the other still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// glslangValidator started on the text in `folder`; its pid, or the failure.
struct Validation {
  pid_t pid = 0;
  std::string failure;
  fs::path log;
};

// With `query`, glslang's reflection of the linked program is printed to the log as well.
Validation start_validator(std::string_view text, const fs::path& folder, std::size_t index,
                           bool query = false) {
  Validation v;
  // The index keeps the files of children running at once apart, and the .vert ending tells
  // glslang the shader stage.
  const fs::path source = folder / fmt::format("translated{}.vert", index);
  v.log = folder / fmt::format("log{}.txt", index);
  // The temporary stream closes at the end of this statement, so the whole text is on disk before
  // the child starts.
  std::ofstream(source, std::ios::binary) << text;
  std::string program = VELMOR_GLSLANG_VALIDATOR;
  std::string target = "--target-env";
  std::string env = "vulkan1.0";
  std::string output = "-o";
  std::string module = (folder / fmt::format("translated{}.spv", index)).string();
  std::string input = source.string();
  std::string link = "-l";
  std::string reflect = "-q";
  std::vector<char*> argv{program.data(), target.data(), env.data(), output.data(), module.data()};
  if (query) argv.insert(argv.end(), {link.data(), reflect.data()});
  argv.insert(argv.end(), {input.data(), nullptr});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, v.log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Has to follow the open: stderr is duplicated from a stdout that already points at the log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int spawned = posix_spawn(&v.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) v.failure = fmt::format("could not start {}: error {}", program, spawned);
  return v;
}

std::string finish_validator(const Validation& v) {
  // Without a child pid is no use to waitpid, so a failed start returns here.
  if (!v.failure.empty()) return v.failure;
  int status = 0;
  while (waitpid(v.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal fails the first test. The status printed below is the raw wait
  // word: on Linux, exit code 2 shows as 512.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::ostringstream said;
  said << std::ifstream(v.log).rdbuf();
  return fmt::format("glslangValidator refused the text (status {}):\n{}", status, said.str());
}

// Everything but the reference front end.
std::string library_problems(std::string_view text) {
  const auto words = gpu::shader::glsl::compile(text);
  if (!words) return "glsl::compile failed:\n" + words.error();
  // A SPIR-V header is five words, magic number first; the size test guards the reads of words 0
  // and 1.
  if (words->size() < 5 || (*words)[0] != 0x07230203U) return "glsl::compile gave no SPIR-V";
  if ((*words)[1] != 0x00010000U) {
    return fmt::format("glsl::compile gave SPIR-V version {:#010x}, not 1.0", (*words)[1]);
  }
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
  std::string invalid;
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&,
                               const char* message) { invalid += fmt::format("{}\n", message); });
  if (!tools.Validate(*words)) return "the SPIR-V validator refused the module:\n" + invalid;
  return {};
}

}  // namespace

base::Result<std::string, std::string> reflection(std::string_view text) {
  const Scratch scratch;
  if (scratch.path().empty()) return std::unexpected(std::string("no scratch folder"));
  const Validation v = start_validator(text, scratch.path(), 0, true);
  if (std::string failed = finish_validator(v); !failed.empty()) {
    return std::unexpected(std::move(failed));
  }
  std::ostringstream said;
  said << std::ifstream(v.log).rdbuf();
  return said.str();
}

std::string shader_problems(std::string_view text) {
  // An array of one selects the span overload, which gives one answer a text, so front() exists.
  const std::string texts[] = {std::string(text)};
  return shader_problems(texts).front();
}

std::vector<std::string> shader_problems(std::span<const std::string> texts) {
  std::vector<std::string> problems(texts.size());
  const Scratch scratch;
  // Each child spends most of its time starting up: several run at once.
  const std::size_t at_once = std::max(2U, velmor::base::usable_processors());
  std::deque<std::pair<std::size_t, Validation>> running;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    problems[i] = library_problems(texts[i]);
    if (!problems[i].empty()) continue;
    if (scratch.path().empty()) {
      problems[i] = "no scratch folder for glslangValidator";
      continue;
    }
    // Waits for the oldest child, not the first to end. With at_once 2, the third text to get this
    // far waits for the first; answers are stored by index, so they keep the texts' order.
    if (running.size() == at_once) {
      problems[running.front().first] = finish_validator(running.front().second);
      running.pop_front();
    }
    running.emplace_back(i, start_validator(texts[i], scratch.path(), i));
  }
  for (const auto& [i, v] : running) problems[i] = finish_validator(v);
  return problems;
}

}  // namespace velmor::testing::glsl
