// Fuzz target: CGFX texture reads by the artwork's names, and the DICT reader at the offsets
// the input's last bytes give.
#include <cstddef>
#include <cstdint>

#include "velmor-base/src/log.hpp"
#include "velmor/src/hud_rom_assets/cgfx.hpp"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  velmor::log::set_filter("off");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::hud_rom_assets;
  const std::span<const std::uint8_t> container(data, size);
  for (const char* name : {"FB_020", "a01m01_bg00", "T"}) (void)read_cgfx_texture(container, name);
  const std::uint64_t at = size >= 2 ? (data[size - 2] | (std::uint64_t{data[size - 1]} << 8)) : 0;
  (void)read_cgfx_dict(container, at);
  (void)read_cgfx_dict(container, UINT64_MAX - 2);
  return 0;
}
