// fmt formatting of a result word: "{}" gives its display text, "0x09401BFE".
#pragma once

#include <fmt/format.h>

#include "velmor-core/src/kernel/result_code.hpp"

template <>
struct fmt::formatter<velmor::core::kernel::ResultCode> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(velmor::core::kernel::ResultCode code, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "0x{:08X}", code.raw);
  }
};
