// The C source set of one recompiled library: "kestle.h", one declarations header per image,
// "entries.c", "overrides.h" when there are overrides, and the unit files of generated functions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "castforge/src/discover/discovery.hpp"
#include "castforge/src/image/code_image.hpp"
#include "castforge/src/overrides/override_entry.hpp"

namespace castforge::codegen {

// One body of code and its discovery; the first is the executable, the rest modules.
struct ImageSource {
  std::string name;
  const image::CodeImage& image;
  const discover::Discovery& discovery;
};

struct SourceFile {
  std::string name;  // relative to the work folder
  std::string text;
};

// Units close once they hold 5000 instructions or more.
inline constexpr std::size_t UNIT_INSTRUCTIONS = 5000;
// A function inside a larger one keeps code of its own up to this many instructions.
inline constexpr std::size_t FOLD_AT = 129;

struct GenerateOptions {
  // For tests: every function's body keeps all guest state in the context, without locals.
  bool keep_context = false;
};

[[nodiscard]] std::vector<SourceFile> generate_c(
    std::span<const ImageSource> images, std::span<const overrides::OverrideEntry> overrides,
    const GenerateOptions& options = {});

}  // namespace castforge::codegen
