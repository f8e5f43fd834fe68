// Fuzz target: opening a game image from a buffer (cartridge, CIA or bare NCCH) and reading
// what the loader reads from it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-fs/src/game_image.hpp"

// The readers log what they accept and reject; at millions of inputs that is noise.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  velmor::log::set_filter("off");
  return 0;
}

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
