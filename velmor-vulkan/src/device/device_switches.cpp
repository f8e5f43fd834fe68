// Cells of the hardware renderer's switches.
#include "velmor-vulkan/src/device/device_switches.hpp"

#include <algorithm>

#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/switch_rules.hpp"

namespace velmor::vulkan::device {
namespace {

// Turns environment variables into the renderer's switch values. The parsers work on raw text
// alone, and the accessors feed them from the environment and keep the result in a static cell, so
// a later change of the variable has no effect; transfer_blit_enabled alone bypasses the cells.
// The plain on-off switches share flag, which takes the rule as a template argument. Each passes a
// cell of its own, because a static cell inside flag would be shared by all switches under the
// same rule.
template <auto Rule>
bool flag(base::OnceCell<bool>& cell, const char* name) {
  return cell.get([name] { return Rule(gpu::raw_env(name)); });
}

}  // namespace

// Text is trimmed before it is compared or parsed: " 40 " becomes 40 and is then capped to 16.
TwinScale twin_scale_from(const char* raw) {
  const auto text = gpu::trimmed(raw);
  if (!text) return {};
  if (*text == "same") return {TwinScale::Kind::Same, 0};
  const auto n = base::parse_unsigned(*text);
  // The bound comes before the cap, so 4294967296 gives Auto and not Cap 16.
  if (!n || *n > 0xFFFF'FFFFu) return {};  // "auto", a lone sign, empty and invalid text
  // Zero in any spelling, such as "00", means Same, which keeps the cap at 1 or more for Cap.
  if (*n == 0) return {TwinScale::Kind::Same, 0};
  return {TwinScale::Kind::Cap, static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, 16))};
}

// Parsed as a double, then narrowed; unset or invalid text stays empty.
std::optional<float> mip_bias_from(const char* raw) {
  return gpu::float_of(raw).transform([](double v) { return static_cast<float>(v); });
}

// The copy switch wins: with VELMOR_COPY_ALPHA1 present, even as an empty string, the result is
// false whatever the first value says.
bool direct_textures_from(const char* raw, const char* copy_alpha1_raw) {
  return gpu::on_unless_zero(raw) && !gpu::presence(copy_alpha1_raw);
}

std::optional<float> mip_bias() {
  static base::OnceCell<std::optional<float>> cell;
  return cell.get([] { return mip_bias_from(gpu::raw_env("VELMOR_MIP_BIAS")); });
}

TwinScale twin_scale() {
  static base::OnceCell<TwinScale> cell;
  return cell.get([] { return twin_scale_from(gpu::raw_env("VELMOR_TWIN_SCALE")); });
}

bool direct_textures() {
  static base::OnceCell<bool> cell;
  return cell.get([] {
    return direct_textures_from(gpu::raw_env("VELMOR_DIRECT_TEXTURES"),
                                gpu::raw_env("VELMOR_COPY_ALPHA1"));
  });
}

// Off when unset, unlike the switches under on_unless_zero. The comparison is by text, so " 0 " is
// off after trimming while "00" is on.
bool feedback_loop() {
  static base::OnceCell<bool> cell;
  return cell.get([] {
    const auto text = gpu::trimmed(gpu::raw_env("VELMOR_FEEDBACK_LOOP"));
    return text && *text != "0";
  });
}

// clang-format off
bool no_mips()            { static base::OnceCell<bool> c; return flag<gpu::presence>(c, "VELMOR_NO_MIPS"); }
bool copy_log()           { static base::OnceCell<bool> c; return flag<gpu::presence>(c, "VELMOR_COPY_LOG"); }
bool copy_alpha1()        { static base::OnceCell<bool> c; return flag<gpu::presence>(c, "VELMOR_COPY_ALPHA1"); }
bool self_linear()        { static base::OnceCell<bool> c; return flag<gpu::presence>(c, "VELMOR_SELF_LINEAR"); }
bool transfer_probe()     { static base::OnceCell<bool> c; return flag<gpu::presence>(c, "VELMOR_TRANSFER_PROBE"); }
bool twin_clear()         { static base::OnceCell<bool> c; return flag<gpu::on_unless_zero>(c, "VELMOR_TWIN_CLEAR"); }
bool narrow_barrier()     { static base::OnceCell<bool> c; return flag<gpu::presence>(c, "VELMOR_NARROW_BARRIER"); }
bool hw_wbuffer()         { static base::OnceCell<bool> c; return flag<gpu::on_unless_zero>(c, "VELMOR_HW_WBUFFER"); }
bool twin_bloom()         { static base::OnceCell<bool> c; return flag<gpu::off_unless_set>(c, "VELMOR_TWIN_BLOOM"); }
bool one_x_bloom()        { static base::OnceCell<bool> c; return flag<gpu::on_unless_zero>(c, "VELMOR_1X_BLOOM"); }
bool depth_test_nowrite() { static base::OnceCell<bool> c; return flag<gpu::on_unless_zero>(c, "VELMOR_DEPTH_TEST_NOWRITE"); }
bool keep_copy_blend()    { static base::OnceCell<bool> c; return flag<gpu::presence>(c, "VELMOR_KEEP_COPY_BLEND"); }
bool no_lighting()        { static base::OnceCell<bool> c; return flag<gpu::presence>(c, "VELMOR_NO_LIGHTING"); }
bool dynamic_lighting()   { static base::OnceCell<bool> c; return flag<gpu::presence>(c, "VELMOR_DYNAMIC_LIGHTING"); }
// clang-format on

bool transfer_blit_enabled() {
  return gpu::on_unless_zero(gpu::raw_env("VELMOR_TRANSFER_BLIT"));
}

// Changes of the variable after the first call show only in transfer_blit_enabled.
bool transfer_blit() {
  static base::OnceCell<bool> cell;
  return cell.get(transfer_blit_enabled);
}

}  // namespace velmor::vulkan::device
