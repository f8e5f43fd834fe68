// Fuzz target: the LZ11 decoder on the whole input, and RomFS files read through it from the
// input taken as a level-3 RomFS.
#include <cstddef>
#include <cstdint>

#include "velmor-base/src/log.hpp"
#include "velmor-fs/src/romfs.hpp"
#include "velmor/src/hud_rom_assets/lz11.hpp"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  velmor::log::set_filter("off");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor;
  const base::Bytes input(data, size);
  (void)hud_rom_assets::decode_lz11(input);
  auto romfs = fs::RomFs::read_level3(input, 0);
  if (!romfs) return 0;
  for (const char* path : {"a", "us/info/a010.zrc", "/x.zrc"}) {
    (void)hud_rom_assets::read_romfs_file_lz11(input, *romfs, path);
  }
  return 0;
}
