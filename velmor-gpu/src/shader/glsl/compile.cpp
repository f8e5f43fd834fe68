/*
 * Turns GLSL text into SPIR-V words with glslang: parse, link, write the module, then validate it.
 * A stage that fails ends the run and returns its message in place of the words. Parser and linker
 * logs are first annotated with the source lines they mention, which works because the text is
 * handed to glslang under a fixed name that the annotation searches for. The public entry point
 * wraps all of this and turns exceptions into errors of the same kind.
 */
#include "velmor-gpu/src/shader/glsl/compile.hpp"

#include <fmt/format.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <charconv>
#include <exception>
#include <mutex>

#include "velmor-gpu/src/shader/glsl/spirv_validation.hpp"

namespace velmor::gpu::shader::glsl {
namespace {

// Used both as the name glslang prints in its diagnostics and as the marker annotated() looks for,
// so the two have to stay the same string.
constexpr const char* SOURCE_NAME = "translated vertex shader";

// Once per process and never finalized: finalizing tears down what compiles on other threads
// still use.
void initialize_compiler() {
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

// The line `number` of `text`, counting from 1; empty past its end.
std::string_view source_line(std::string_view text, std::size_t number) {
  for (std::size_t n = 1; n < number; ++n) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  return text.substr(0, text.find('\n'));
}

// Each diagnostic of the log, and below one that names a line of the text, that line.
std::string annotated(std::string_view log, std::string_view text) {
  std::string out;
  const std::string marker = fmt::format(": {}:", SOURCE_NAME);
  while (!log.empty()) {
    const std::size_t end = log.find('\n');
    const std::string_view line = log.substr(0, end);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    if (line.empty()) continue;
    out += line;
    out += '\n';
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = line.substr(at + marker.size());
    std::size_t number = 0;
    const auto [stop, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // Without a readable number, or with 0, there is no line to quote, and the diagnostic stands
    // alone.
    if (error != std::errc{} || number == 0) continue;
    const std::string_view source = source_line(text, number);
    if (!source.empty()) out += fmt::format("{:>5} | {}\n", number, source);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

base::Result<std::vector<std::uint32_t>, std::string> compile_guarded(std::string_view text) {
  initialize_compiler();
  const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
  glslang::TShader shader(EShLangVertex);
  // The text is a view and need not end in a null, so its length is passed along. glslang keeps
  // pointers to these arrays, which therefore have to live until parse() is done.
  const char* strings[] = {text.data()};
  const int lengths[] = {static_cast<int>(text.size())};
  const char* names[] = {SOURCE_NAME};
  shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
  shader.setEntryPoint("main");
  shader.setEnvInput(glslang::EShSourceGlsl, EShLangVertex, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  // 450 is the version assumed when the text has no #version line of its own.
  if (!shader.parse(GetDefaultResources(), 450, false, messages)) {
    return std::unexpected(annotated(shader.getInfoLog(), text));
  }
  // Declared after the shader so that it is destroyed first: the program holds a pointer to the
  // shader it was given.
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) {
    return std::unexpected(annotated(program.getInfoLog(), text));
  }

  // No debug information; y is not flipped (glslang flips only when asked).
  glslang::SpvOptions options;
  options.generateDebugInfo = false;
  options.disableOptimizer = true;
  // The writer's built-in validation stays off because validate_spirv checks the finished words
  // below.
  options.validate = false;
  std::vector<std::uint32_t> words;
  spv::SpvBuildLogger logger;
  glslang::GlslangToSpv(*program.getIntermediate(EShLangVertex), words, &logger, &options);
  const std::string written = logger.getAllMessages();
  // GlslangToSpv returns no status, so failure is read from an empty module or an "error: " in its
  // log. Other messages, such as warnings, do not stop the result.
  if (words.empty() || written.find("error: ") != std::string::npos) {
    return std::unexpected(written.empty() ? std::string("the SPIR-V writer gave no module")
                                           : written);
  }

  // Every check of the validator, for the environment the module is made for.
  if (auto valid = validate_spirv(words, SOURCE_NAME); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return words;
}

}  // namespace

// Keeps exceptions from leaving this function: they come back as an error string, with the
// exception's own message where it has one.
base::Result<std::vector<std::uint32_t>, std::string> compile(std::string_view text) {
  try {
    return compile_guarded(text);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("the GLSL compiler panicked, {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("the GLSL compiler panicked, with no message"));
  }
}

}  // namespace velmor::gpu::shader::glsl
