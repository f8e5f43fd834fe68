// Fuzz target: the member-to-room and room-to-member decoders; whatever decodes survives a
// second trip through its encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "velmor-core/src/room/room_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::core::room;
  const velmor::base::Bytes body(data, size);
  if (const auto m = decode_to_room(body)) {
    if (decode_to_room(encode_to_room(*m)) != m) std::abort();
  }
  if (const auto m = decode_from_room(body)) {
    if (decode_from_room(encode_from_room(*m)) != m) std::abort();
  }
  return 0;
}
