// The embedded guest images and the kernel table.
#include "testing/guest/guest_programs.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "testing/guest/kernels.h"
#include "velmor-base/src/bytes.hpp"

// Gives host code access to guest programs that are linked in as byte arrays, and to a table of
// computation kernels that are also compiled into this program. Most accessors just pair an array
// with its separately linked size. Where a program exists in several instruction-set builds, an
// Isa value picks the build. Two functions compute their result instead: one generates a
// reproducible byte pattern, the other reads addresses out of an image's own words. Nothing here
// keeps mutable state, so calls can come in any order.
extern const std::uint8_t guest_arm_image[];
extern const std::size_t guest_arm_image_size;
extern const std::uint8_t guest_thumb_image[];
extern const std::size_t guest_thumb_image_size;
extern const std::uint8_t guest_kernel_title_arm_image[];
extern const std::size_t guest_kernel_title_arm_image_size;
extern const std::uint8_t guest_kernel_title_thumb_image[];
extern const std::size_t guest_kernel_title_thumb_image_size;
extern const std::uint8_t guest_kernel_title_vfp_image[];
extern const std::size_t guest_kernel_title_vfp_image_size;
extern const std::uint8_t guest_vfp_image[];
extern const std::size_t guest_vfp_image_size;

namespace velmor::testing::guest {
// These tables are declared inside the namespace because a declaration must have the same
// qualified name as its definition to link with it. The image arrays sit at global scope for the
// same reason.
extern const FunctionSymbol guest_arm_symbols[];
extern const std::size_t guest_arm_symbols_size;
extern const FunctionSymbol guest_thumb_symbols[];
extern const std::size_t guest_thumb_symbols_size;
extern const FunctionSymbol guest_vfp_symbols[];
extern const std::size_t guest_vfp_symbols_size;
}  // namespace velmor::testing::guest

// Arrays of unknown bound are incomplete types, so sizeof cannot be applied to them here. That is
// why each one comes with a size constant, and the two must be kept paired in the accessors below.
extern const std::uint8_t guest_svc_image[];
extern const std::size_t guest_svc_image_size;
extern const std::uint8_t guest_title_image[];
extern const std::size_t guest_title_image_size;
extern const std::uint8_t guest_busy_title_image[];
extern const std::size_t guest_busy_title_image_size;
extern const std::uint8_t guest_counter_title_image[];
extern const std::size_t guest_counter_title_image_size;
extern const std::uint8_t guest_state_title_image[];
extern const std::size_t guest_state_title_image_size;
extern const std::uint8_t guest_draw_title_image[];
extern const std::size_t guest_draw_title_image_size;
extern const std::uint8_t guest_list_title_image[];
extern const std::size_t guest_list_title_image_size;
extern const std::uint8_t guest_draw_texture_title_image[];
extern const std::size_t guest_draw_texture_title_image_size;
extern const std::uint8_t guest_draw_repeat_title_image[];
extern const std::size_t guest_draw_repeat_title_image_size;
extern const std::uint8_t guest_fs_write_title_image[];
extern const std::size_t guest_fs_write_title_image_size;
extern const std::uint8_t guest_pad_title_image[];
extern const std::size_t guest_pad_title_image_size;
extern const std::uint8_t guest_keyboard_title_image[];
extern const std::size_t guest_keyboard_title_image_size;
extern const std::uint8_t guest_screens_title_image[];
extern const std::size_t guest_screens_title_image_size;
extern const std::uint8_t guest_hook_title_image[];
extern const std::size_t guest_hook_title_image_size;
extern const std::uint8_t guest_gx_refused_title_image[];
extern const std::size_t guest_gx_refused_title_image_size;
extern const std::uint8_t guest_ipc_image[];
extern const std::size_t guest_ipc_image_size;
extern const std::uint8_t guest_frames_image[];
extern const std::size_t guest_frames_image_size;
extern const std::uint8_t guest_services_image[];
extern const std::size_t guest_services_image_size;
extern const std::uint8_t guest_apt_image[];
extern const std::size_t guest_apt_image_size;
extern const std::uint8_t guest_keyboard_image[];
extern const std::size_t guest_keyboard_image_size;
extern const std::uint8_t guest_ldr_ro_image[];
extern const std::size_t guest_ldr_ro_image_size;
extern const std::uint8_t guest_input_image[];
extern const std::size_t guest_input_image_size;
extern const std::uint8_t guest_fs_image[];
extern const std::size_t guest_fs_image_size;
extern const std::uint8_t guest_gsp_image[];
extern const std::size_t guest_gsp_image_size;
extern const std::uint8_t guest_dsp_image[];
extern const std::size_t guest_dsp_image_size;
extern const std::uint8_t guest_tone_image[];
extern const std::size_t guest_tone_image_size;
extern const std::uint8_t guest_y2r_image[];
extern const std::size_t guest_y2r_image_size;
extern const std::uint8_t guest_cam_image[];
extern const std::size_t guest_cam_image_size;
extern const std::uint8_t guest_uds_image[];
extern const std::size_t guest_uds_image_size;
extern const std::uint8_t guest_dlp_host_image[];
extern const std::size_t guest_dlp_host_image_size;

namespace velmor::testing::guest {

namespace {

// Each row ties a printable name and a kernel id to the function built into this program, so a
// result computed natively can be compared with one from a guest build. The array length is
// GUEST_KERNEL_COUNT: a surplus row fails to compile, but a missing one does not have to, since
// aggregate initialisation fills the tail with default entries. Add the row together with the id.
constexpr std::array<Kernel, GUEST_KERNEL_COUNT> KERNELS{{
    {"crc32", GUEST_KERNEL_CRC32, guest_crc32},
    {"sort", GUEST_KERNEL_SORT, guest_sort},
    {"hash", GUEST_KERNEL_HASH, guest_hash},
    {"switch", GUEST_KERNEL_SWITCH, guest_switch},
    {"recursion", GUEST_KERNEL_RECURSION, guest_recursion},
    {"float32", GUEST_KERNEL_FLOAT_SINGLE, guest_float_single},
    {"float64", GUEST_KERNEL_FLOAT_DOUBLE, guest_float_double},
    {"matrix_sqrt", GUEST_KERNEL_MATRIX_SQRT, guest_matrix_sqrt},
    {"divide", GUEST_KERNEL_DIVIDE, guest_divide},
    {"jumps", GUEST_KERNEL_JUMPS, guest_jumps},
}};

}  // namespace

// The span points into a constant with static storage duration, so it stays valid for the whole
// run and callers need not copy the table.
std::span<const Kernel> kernels() {
  return KERNELS;
}

// The switch has no default, which lets the compiler warn when a new Isa enumerator is not
// handled. A value outside the enumerators drops through to the empty result.
base::Bytes image(Isa isa) {
  switch (isa) {
    case Isa::Arm:
      return {guest_arm_image, guest_arm_image_size};
    case Isa::Thumb:
      return {guest_thumb_image, guest_thumb_image_size};
    case Isa::Vfp:
      return {guest_vfp_image, guest_vfp_image_size};
  }
  return {};
}

// Pass the same Isa here as to image(): the symbols describe one particular build, and the builds
// are separate arrays with their own tables.
std::span<const FunctionSymbol> function_symbols(Isa isa) {
  switch (isa) {
    case Isa::Arm:
      return {guest_arm_symbols, guest_arm_symbols_size};
    case Isa::Thumb:
      return {guest_thumb_symbols, guest_thumb_symbols_size};
    case Isa::Vfp:
      return {guest_vfp_symbols, guest_vfp_symbols_size};
  }
  return {};
}

base::Bytes svc_program_image() {
  return {guest_svc_image, guest_svc_image_size};
}
base::Bytes title_program_image() {
  return {guest_title_image, guest_title_image_size};
}
base::Bytes busy_title_program_image() {
  return {guest_busy_title_image, guest_busy_title_image_size};
}
base::Bytes counter_title_program_image() {
  return {guest_counter_title_image, guest_counter_title_image_size};
}
base::Bytes state_title_program_image() {
  return {guest_state_title_image, guest_state_title_image_size};
}
// Builds the contents afresh on each call from a fixed seed, so every call returns identical bytes
// and a comparison needs no stored copy. Changing the seed, the constants or the shift changes the
// whole sequence.
std::vector<std::uint8_t> state_title_file() {
  std::vector<std::uint8_t> bytes(STATE_TITLE_FILE_SIZE);
  std::uint32_t x = 1;
  for (std::uint8_t& b : bytes) {
    // A linear congruential step with the same constants as float_lcg; unsigned arithmetic wraps
    // modulo 2^32 by definition. From the seed 1 the first state is 1664525 + 1013904223 =
    // 1015568748, or 0x3C88596C, so the first byte is 0x3C.
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a generator with a power-of-two modulus repeat
    // after very short periods; the lowest bit merely alternates.
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}
// Derives the addresses from the image itself, so they follow the program when it is rebuilt with
// different section sizes or code placement. The image must hold at least 12 bytes, because the
// words at offsets 4 and 8 are read before any size is compared.
CounterTitleLayout counter_title_layout() {
  const base::Bytes code = counter_title_program_image();
  const auto word = [&code](std::size_t at) { return base::load_le<std::uint32_t>(&code[at]); };
  // Rounds up to whole 4 KiB pages; an exact multiple, including 0, is unchanged. With section
  // sizes 0x1234 and 0x10 the results land at 0x00100000 + 0x2000 + 0x1000 = 0x00103000.
  const auto pages = [](std::uint32_t size) { return (size + 0xFFFu) & ~0xFFFu; };
  CounterTitleLayout layout;
  // The section sizes follow the entry branch; the data's first words are the results.
  layout.results = 0x00100000 + pages(word(4)) + pages(word(8));
  // Steps by 4 because ARM instructions are word-aligned. Each pass reads two words, hence the
  // bound of at + 8; writing it as a sum also avoids the unsigned wrap that size() - 8 would give
  // for a shorter image.
  for (std::size_t at = 0; at + 8 <= code.size(); at += 4) {
    // Requiring the return directly after the add singles out a function ending in that
    // instruction, where the add's encoding alone could also match elsewhere. The first match
    // wins, and without one step_add is not assigned here.
    if (word(at) == COUNTER_STEP_ADD && word(at + 4) == 0xE12FFF1E) {  // bx lr after it
      // An offset in the image becomes a guest address by adding the same base as above: a match
      // at offset 0x120 gives 0x00100120.
      layout.step_add = 0x00100000 + static_cast<std::uint32_t>(at);
      break;
    }
  }
  return layout;
}
base::Bytes draw_title_program_image() {
  return {guest_draw_title_image, guest_draw_title_image_size};
}
base::Bytes list_title_program_image() {
  return {guest_list_title_image, guest_list_title_image_size};
}
base::Bytes draw_texture_title_program_image() {
  return {guest_draw_texture_title_image, guest_draw_texture_title_image_size};
}

base::Bytes draw_repeat_title_program_image() {
  return {guest_draw_repeat_title_image, guest_draw_repeat_title_image_size};
}
base::Bytes fs_write_title_program_image() {
  return {guest_fs_write_title_image, guest_fs_write_title_image_size};
}
base::Bytes pad_title_program_image() {
  return {guest_pad_title_image, guest_pad_title_image_size};
}

base::Bytes keyboard_title_program_image() {
  return {guest_keyboard_title_image, guest_keyboard_title_image_size};
}
base::Bytes screens_title_program_image() {
  return {guest_screens_title_image, guest_screens_title_image_size};
}
base::Bytes hook_title_program_image() {
  return {guest_hook_title_image, guest_hook_title_image_size};
}
base::Bytes gx_refused_title_program_image() {
  return {guest_gx_refused_title_image, guest_gx_refused_title_image_size};
}

// Unlike image(), this has no empty result: any value other than Thumb or Vfp gets the ARM build.
base::Bytes kernel_title_program_image(Isa isa) {
  if (isa == Isa::Thumb)
    return {guest_kernel_title_thumb_image, guest_kernel_title_thumb_image_size};
  if (isa == Isa::Vfp) return {guest_kernel_title_vfp_image, guest_kernel_title_vfp_image_size};
  return {guest_kernel_title_arm_image, guest_kernel_title_arm_image_size};
}

base::Bytes frames_program_image() {
  return {guest_frames_image, guest_frames_image_size};
}

base::Bytes gsp_program_image() {
  return {guest_gsp_image, guest_gsp_image_size};
}

base::Bytes dsp_program_image() {
  return {guest_dsp_image, guest_dsp_image_size};
}

base::Bytes tone_program_image() {
  return {guest_tone_image, guest_tone_image_size};
}

base::Bytes y2r_program_image() {
  return {guest_y2r_image, guest_y2r_image_size};
}

base::Bytes cam_program_image() {
  return {guest_cam_image, guest_cam_image_size};
}

base::Bytes uds_program_image() {
  return {guest_uds_image, guest_uds_image_size};
}

base::Bytes dlp_host_program_image() {
  return {guest_dlp_host_image, guest_dlp_host_image_size};
}

base::Bytes ipc_program_image() {
  return {guest_ipc_image, guest_ipc_image_size};
}

base::Bytes services_program_image() {
  return {guest_services_image, guest_services_image_size};
}

base::Bytes apt_program_image() {
  return {guest_apt_image, guest_apt_image_size};
}

base::Bytes keyboard_program_image() {
  return {guest_keyboard_image, guest_keyboard_image_size};
}

base::Bytes ldr_ro_program_image() {
  return {guest_ldr_ro_image, guest_ldr_ro_image_size};
}

base::Bytes input_program_image() {
  return {guest_input_image, guest_input_image_size};
}

base::Bytes fs_program_image() {
  return {guest_fs_image, guest_fs_image_size};
}

// The names are string literals, so the returned view never dangles. A value outside the
// enumerators yields an empty name.
std::string_view isa_name(Isa isa) {
  switch (isa) {
    case Isa::Arm:
      return "arm";
    case Isa::Thumb:
      return "thumb";
    case Isa::Vfp:
      return "vfp";
  }
  return "";
}

}  // namespace velmor::testing::guest
