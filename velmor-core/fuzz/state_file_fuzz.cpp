// Fuzz target: the save-state file's container and our LZ4 block decoder. The input is read
// twice: as a whole state file (header, then blocks until one fails), and as a declared size s
// (four bytes) followed by one LZ4 block, which our decoder must decode exactly as liblz4 does
// whenever liblz4 accepts it: liblz4 demands more of a block's end than we do. The one thing it
// accepts and we refuse is a match offset of 0, which it copies from output not yet written.
#include <lz4.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "velmor-core/src/state/lz4_block.hpp"
#include "velmor-core/src/state/state_file.hpp"

namespace {

// The title ID of the seeds' state files.
constexpr std::uint64_t FUZZ_TITLE = 0x0004000000055D00;
// liblz4's output buffer; ours gets the declared size whole.
constexpr std::uint32_t REFERENCE_CAPACITY = 1 << 16;

void state_file(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::core::state;
  auto cursor = read_state_header(velmor::base::Bytes(data, size), FUZZ_TITLE);
  if (!cursor) return;
  for (int block = 0; block < 5; ++block) {
    const std::size_t before = cursor->position;
    if (cursor->left() >= 12) {
      std::uint32_t s = 0;
      std::memcpy(&s, data + before + 8, 4);
      const auto out = read_compressed_block(*cursor);
      if (!out) return;
      if (out->size() > s || cursor->position <= before) std::abort();
    } else if (read_compressed_block(*cursor)) {
      std::abort();
    }
  }
}

void one_block(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::core::state;
  if (size < 4) return;
  std::uint32_t s = 0;
  std::memcpy(&s, data, 4);
  const velmor::base::Bytes block(data + 4, size - 4);
  const auto ours = lz4_decompress_block(block, s);
  if (ours && ours->size() > s) std::abort();

  const std::uint32_t capacity = std::min(s, REFERENCE_CAPACITY);
  std::vector<char> reference(capacity);
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reference.data(),
                                    static_cast<int>(block.size()), static_cast<int>(capacity));
  if (n >= 0) {
    if (!ours && ours.error() == std::string_view("0 is not a valid match offset")) return;
    if (!ours || ours->size() != static_cast<std::size_t>(n)) std::abort();
    if (n > 0 && std::memcmp(ours->data(), reference.data(), static_cast<std::size_t>(n)) != 0) {
      std::abort();
    }
  }

  // Whatever liblz4 writes of the input decodes back to it.
  const auto compressed = lz4_compress_block(block);
  if (!compressed) std::abort();
  const auto back = lz4_decompress_block(*compressed, static_cast<std::uint32_t>(block.size()));
  if (!back || !std::equal(back->begin(), back->end(), block.begin(), block.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  state_file(data, size);
  one_block(data, size);
  return 0;
}
