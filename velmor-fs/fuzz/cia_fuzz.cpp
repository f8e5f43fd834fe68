// Fuzz target: CIA parsing, its icon, and the Download Play child search of a cartridge.
#include <cstddef>
#include <cstdint>

#include "velmor-fs/src/cia.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor;
  const base::Bytes file(data, size);
  (void)fs::Cia::parse(file);
  (void)fs::cia_icon(file);
  (void)fs::find_download_play_child(file);
  return 0;
}
