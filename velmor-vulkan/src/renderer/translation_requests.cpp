// Translations of vertex programs and geometry pairs: translate, compile, keep, log.
#include "velmor-vulkan/src/renderer/translation_requests.hpp"

#include <chrono>
#include <exception>

#include "velmor-gpu/src/shader/glsl/compile.hpp"
#include "velmor-gpu/src/shader/glsl/programs_log.hpp"
#include "velmor-gpu/src/shader/glsl/translate.hpp"
#include "velmor-gpu/src/shader/glsl/translate_geometry.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-vulkan/src/renderer/glsl_dump.hpp"
#include "velmor-vulkan/src/renderer/program_folder.hpp"

namespace velmor::vulkan::renderer {
namespace {

using Clock = std::chrono::steady_clock;
using Text = base::Result<std::string, std::string>;

// Turns a request into SPIR-V words and the GLSL they came from, in one pass: translate under the
// guard, compile, save if the request has a folder. An error at the translating or compiling step
// travels as text through the remaining ones to the result's code, and nothing is saved for it.
// The log then says that the program stays interpreted or on the CPU. Requests are only read, and
// the functions keep no state between calls.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the translator throws would end the compiler thread: it is an error of this program.
template <class Translate>
Text guarded(Translate&& translate) {
  try {
    // An error the translator returns passes through with its own text; only a thrown one is
    // replaced by the fixed message.
    return translate();
  } catch (...) {
    return std::unexpected(std::string(TRANSLATION_PANICKED));
  }
}

// Takes the text by value to move it into the result, after compile has read it. Callers check one
// result for both kinds of failure.
base::Result<TranslatedCode, std::string> compiled(Text text) {
  if (!text) return std::unexpected(std::move(text.error()));
  auto words = gpu::shader::glsl::compile(*text);
  if (!words) return std::unexpected(std::move(words.error()));
  return TranslatedCode{.words = std::move(*words), .glsl = std::move(*text)};
}

}  // namespace

TranslationResult translate_vertex(const TranslateVertex& request) {
  const auto start = Clock::now();
  const ProgramKey& key = request.key;
  Text text = guarded([&] {
    return gpu::shader::glsl::translate(*request.program, key.entry_point, key.semantics);
  });
  if (text) {
    // Dumping comes before compiling, so GLSL that fails to compile can still be looked at, and
    // before the text is moved away below.
    if (const auto dump = glsl_dump_folder()) {
      dump_glsl(*dump, key, *text, request.program->words());
      gpu::shader::glsl::programs_log().info(
          "program {:016X} from {}: {} bytes of GLSL, {}", key.reach_hash, key.entry_point,
          text->size(), text->find("switch (pc)") != std::string::npos ? "dispatched" : "straight");
    }
  }
  auto code = compiled(std::move(text));
  // Saved before the time is logged, so the milliseconds include the saving; for a geometry pair
  // they leave it out.
  if (code && request.folder) save_program(*request.folder, key, code->glsl, code->words);
  if (code) {
    gpu::shader::glsl::programs_log().debug("translated program {:016X} from {} in {:.1f} ms",
                                            key.reach_hash, key.entry_point, ms_since(start));
  } else {
    gpu::shader::glsl::programs_log().debug("program {:016X} from {} stays interpreted, {}",
                                            key.reach_hash, key.entry_point, code.error());
  }
  return {.key = key, .code = std::move(code)};
}

TranslationResult translate_geometry_pair(const TranslateGeometry& request) {
  const auto start = Clock::now();
  const ProgramKey& key = request.key;
  // The key's entry point belongs to the vertex program, geometry_entry to the geometry program.
  // Both program pointers must be set.
  auto code = compiled(guarded([&] {
    return gpu::shader::glsl::translate_geometry(*request.vertex, key.entry_point,
                                                 *request.geometry, request.geometry_entry,
                                                 request.layout, key.semantics);
  }));
  if (!code) {
    gpu::shader::glsl::programs_log().info("geometry program from {} stays on the CPU, {}",
                                           request.geometry_entry, code.error());
    return {.key = key, .code = std::move(code)};
  }
  gpu::shader::glsl::programs_log().info(
      "geometry program from {} after vertex program from {}: {} slots, {} bytes of GLSL, in "
      "{:.1f} ms",
      request.geometry_entry, key.entry_point, request.layout.slots, code->glsl.size(),
      ms_since(start));
  if (request.folder) save_program(*request.folder, key, code->glsl, code->words);
  return {.key = key, .code = std::move(code)};
}

// Whatever is not a TranslateVertex takes the else branch, so a third kind of request needs a
// branch of its own here.
TranslationResult run_translation(const TranslationRequest& request) {
  return std::visit(
      [](const auto& r) -> TranslationResult {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, TranslateVertex>) {
          return translate_vertex(r);
        } else {
          return translate_geometry_pair(r);
        }
      },
      request);
}

}  // namespace velmor::vulkan::renderer
