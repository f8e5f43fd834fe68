// Fuzz target: CIA parsing, its icon, and the Download Play child search of a cartridge.
#include <cstddef>
#include <cstdint>

#include "velmor-base/src/log.hpp"
#include "velmor-fs/src/cia.hpp"

// The readers log what they accept and reject; at millions of inputs that is noise.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  velmor::log::set_filter("off");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor;
  const base::Bytes file(data, size);
  (void)fs::Cia::parse(file);
  (void)fs::cia_icon(file);
  (void)fs::find_download_play_child(file);
  return 0;
}
