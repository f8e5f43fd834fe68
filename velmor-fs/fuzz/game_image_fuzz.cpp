// Fuzz target: opening a game image from a buffer (cartridge, CIA or bare NCCH) and reading
// what the loader reads from it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor-fs/src/game_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor;
  auto image = fs::GameImage::open_image(
      fs::RomImage::from_bytes(std::vector<std::uint8_t>(data, data + size)));
  if (!image) return 0;
  (void)image->exefs_file(".code");
  (void)image->exefs_file("icon");
  (void)image->exheader_bytes();
  if (image->romfs) (void)image->romfs->find_file("a/b.bin");
  return 0;
}
