// A dump's code laid out for the build: the executable's image first, then one image per
// module file of its RomFS that parses and has code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "castforge/src/image/module_image.hpp"
#include "castforge/src/image/patched_inputs.hpp"
#include "castforge/src/rom/dump.hpp"
#include "velmor-base/src/result.hpp"

namespace castforge::image {

// The images, or the error of reading the executable's code. Modules that cannot be found,
// read, parsed or laid out are left out without a word.
[[nodiscard]] velmor::base::Result<std::vector<ModuleImage>, std::string> load_modules(
    const rom::Dump& dump, const std::optional<PatchedInputs>& patched);

// The code set the executable's code is cut by: a replacement extended header counts only
// together with replacement code, and only when it is whole and reads.
[[nodiscard]] rom::CodeSetInfo code_set_for(const rom::Dump& dump,
                                            const std::optional<PatchedInputs>& patched);

}  // namespace castforge::image
