// fmt formatters of the CPU state, its exits and modes, apart from cpu.hpp so that the
// executors' headers stay free of fmt.
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "velmor-cpu/src/cpu.hpp"

template <>
struct fmt::formatter<velmor::cpu::Cpu> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const velmor::cpu::Cpu& cpu, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", cpu.fmt_display());
  }
};

template <>
struct fmt::formatter<velmor::cpu::CpuExit> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const velmor::cpu::CpuExit& exit, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", velmor::cpu::debug_string(exit));
  }
};

template <>
struct fmt::formatter<velmor::cpu::CpuMode> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(velmor::cpu::CpuMode mode, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(velmor::cpu::mode_name(mode), ctx);
  }
};
