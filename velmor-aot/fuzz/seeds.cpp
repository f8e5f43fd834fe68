// Writes the seed corpus of the velmor-aot fuzz target: <corpus>/aot_image_fuzz/<name> (a mode
// byte, then an image file), and an empty folder <corpus>/aot_image_fuzz.found.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/fixtures/fuzz_seed_files.hpp"
#include "velmor-aot/src/runtime/aot_image.hpp"
#include "velmor-aot/src/runtime/image_io.hpp"

namespace {

using velmor::aot::runtime::AotImage;

// Builds image files in memory and writes them as fuzz seeds. The sink gathers what an image
// writes behind a leading mode byte, seed_of returns those bytes, and main stores each seed under
// the corpus folder given as its argument.
class VectorSink final : public velmor::aot::runtime::ByteSink {
 public:
  velmor::base::Status<std::string> write(std::span<const std::uint8_t> bytes) override {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  }
  velmor::base::Status<std::string> flush() override { return {}; }
  std::vector<std::uint8_t> out{1};  // the mode byte: reseal the digest
};

std::vector<std::uint8_t> seed_of(const AotImage& image) {
  VectorSink sink;
  (void)image.write_to(sink);
  return sink.out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];

  AotImage small;
  small.code.assign(16, 0xC3);
  AotImage full = small;
  // The code grows to 64 bytes so that the entry offsets 16, 32 and 48 below fall inside it.
  full.code.assign(64, 0xC3);
  full.enter_offset = 8;
  full.entries = {{0x100000, 16}, {0x100021, 32}, {0x100040, 48}};
  full.owners = {0, 1, velmor::aot::runtime::NO_ORIGIN};
  // The address ranges adjoin without overlap: each one begins where the one before ends.
  full.pieces = {{0x100000, 0x100020, 1}, {0x100020, 0x100030, 2}, {0x100030, 0x100040, 3}};
  full.functions = {{0, 1, 0x100000}, {1, 2, 0x100021}};
  full.runs = {{0, 2}, {1, 2}, {2, 3}};

  // The last seed starts with mode 0, so its digest is not recomputed, unlike the two written
  // through the sink.
  const std::pair<const char*, std::vector<std::uint8_t>> seeds[] = {
      {"small", seed_of(small)}, {"full", seed_of(full)}, {"magic", {0, 'V', 'N', 'X', 'A'}}};
  for (const auto& [name, bytes] : seeds) {
    // The first failed write ends the program with 1; wrong usage gives 2.
    if (!velmor::testing::write_fuzz_seed(corpus, "aot_image_fuzz", name, bytes)) return 1;
  }
  return 0;
}
