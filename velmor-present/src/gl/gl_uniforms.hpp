// Uniforms set by name on the program in use; a name the driver does not report is skipped.
#pragma once

#include <array>
#include <cstdint>

namespace velmor::present::gl {

void set_int(std::uint32_t program, const char* name, std::int32_t value);
void set_float(std::uint32_t program, const char* name, float value);
void set_vec4(std::uint32_t program, const char* name, const std::array<float, 4>& value);

}  // namespace velmor::present::gl
