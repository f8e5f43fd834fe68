// Choosing where a booted title's code runs: code linked into the program, a recompiled
// library, code compiled to x86-64 at boot, or nothing but the interpreter.
#pragma once

#include <optional>

#include "velmor-core/src/mods/game_mods.hpp"

namespace velmor::fs {
struct GameImage;
}

namespace velmor::core {
class System;
}

namespace velmor::core::loader {

// Binds the chosen code source to the System, or leaves it without one. A source that is found
// but cannot be used leads to the interpreter, never to the next kind, except that a missing
// installed library goes on to the x86-64 step.
void choose_code_source(System& system, const fs::GameImage& image,
                        const std::optional<mods::PatchedCode>& code);

}  // namespace velmor::core::loader
