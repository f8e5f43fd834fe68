// Fuzz target: IPS, IPS32 and BPS patches over a small source.
//
// Input: a mode byte, a source length byte, the source, then the patch. Mode bit 0 picks BPS;
// with bit 1 also set the BPS footer is resealed (the source CRC and the patch CRC are made
// to match), so that mutations reach the actions behind the checksums.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-fs/src/patch.hpp"

// Outputs up to 1 MiB keep runs fast; the bound itself is tested in the unit tests.
constexpr std::uint64_t MAX_OUTPUT = 1 << 20;

// The readers log what they accept and reject; at millions of inputs that is noise.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  velmor::log::set_filter("off");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor;
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t source_length = data[1];
  if (size - 2 < source_length) return 0;
  const base::Bytes source(data + 2, source_length);
  std::vector<std::uint8_t> patch(data + 2 + source_length, data + size);

  if ((mode & 1) == 0) {
    (void)fs::apply_ips(patch, source, MAX_OUTPUT);
    return 0;
  }
  if ((mode & 2) != 0 && patch.size() >= 16) {
    const std::size_t footer = patch.size() - 12;
    base::store_le(&patch[footer], fs::crc32(source));
    base::store_le(&patch[footer + 8], fs::crc32(base::Bytes(patch).first(footer + 8)));
  }
  (void)fs::apply_bps(patch, source, MAX_OUTPUT);
  return 0;
}
