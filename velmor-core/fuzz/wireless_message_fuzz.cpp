// Fuzz target: the local-wireless message decoder; whatever decodes survives a second trip
// through its encoder and has a debug form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "velmor-core/src/room/room_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::core::room;
  if (const auto m = decode_wireless_message(velmor::base::Bytes(data, size))) {
    if (decode_wireless_message(encode_wireless_message(*m)) != m) std::abort();
    (void)debug_string(*m);
  }
  return 0;
}
