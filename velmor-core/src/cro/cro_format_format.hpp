// fmt formatters of the loader's kinds and errors, as log lines print them.
#pragma once

#include <fmt/format.h>

#include "velmor-core/src/cro/cro_format.hpp"

// Lets log calls pass segment kinds, loader errors and relocation kinds straight to fmt. The first
// two look up a name and hand it to the string_view formatter they derive from, so the inherited
// parse gives them width and alignment specs too. The relocation kind stands on its own, because
// one of its cases prints a number along with the name.
template <>
struct fmt::formatter<velmor::core::cro::CroSegmentKind> : fmt::formatter<std::string_view> {
  auto format(velmor::core::cro::CroSegmentKind kind, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(velmor::core::cro::segment_kind_name(kind),
                                                    ctx);
  }
};

template <>
struct fmt::formatter<velmor::core::cro::CroError> : fmt::formatter<std::string_view> {
  auto format(velmor::core::cro::CroError error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(velmor::core::cro::cro_error_name(error), ctx);
  }
};

template <>
struct fmt::formatter<velmor::core::cro::CroRelocationKind> {
  // Consumes nothing, so only a plain {} is accepted and fmt rejects a spec such as {:>10} for
  // this type.
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(velmor::core::cro::CroRelocationKind kind, fmt::format_context& ctx) const {
    using velmor::core::cro::CroRelocationType;
    std::string_view name;
    switch (kind.type) {
      case CroRelocationType::Nothing:
        name = "Nothing";
        break;
      case CroRelocationType::AbsoluteAddress:
        name = "AbsoluteAddress";
        break;
      case CroRelocationType::RelativeAddress:
        name = "RelativeAddress";
        break;
      case CroRelocationType::ThumbBranch:
        name = "ThumbBranch";
        break;
      case CroRelocationType::ArmBranch:
        name = "ArmBranch";
        break;
      case CroRelocationType::ModifyArmBranch:
        name = "ModifyArmBranch";
        break;
      case CroRelocationType::AlignedRelativeAddress:
        name = "AlignedRelativeAddress";
        break;
      case CroRelocationType::Unknown:
        // fmt prints a uint8_t as a number, so a type byte of 7 comes out as Unknown(7).
        return fmt::format_to(ctx.out(), "Unknown({})", kind.byte);
    }
    return fmt::format_to(ctx.out(), "{}", name);
  }
};
