// The lit-triangle frame with the texture log, the dumps and the hash log on: the log's texture
// hash, the dump's name and the hash log name the texture alike, and the dumped picture holds its
// decoded texels. The switches are read once per process, so CTest runs this case alone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/draws/lit_frame.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "velmor-base/src/city_hash.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/pack/texture_hash.hpp"
#include "velmor-gpu/src/texture.hpp"
#include "velmor-gpu/testing/pack/pack_test_support.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu::pack::test {
namespace {

namespace fs = std::filesystem;

// Draws one frame through the GPU with the dump switches on, then compares the draw log on stderr,
// the hash log and the PNG with values computed from the texture's bytes in guest memory. Old
// output is removed before the first draw, because the dump state opens its log for appending and
// the test compares the whole file. The draw log supplies the hash text that the later checks
// reuse.
TEST(TextureDumpCell, LitFrameLogsDumpsAndNamesItsTextureAlike) {
  const char* folder = std::getenv("VELMOR_DUMP_TEXTURES");
  const char* hashes = std::getenv("VELMOR_TEXTURE_HASHES");
  if (folder == nullptr || hashes == nullptr || std::getenv("VELMOR_LOG_DRAWS") == nullptr) {
    GTEST_SKIP() << "runs under CTest with the dump switches and VELMOR_LOG_DRAWS set";
  }
  fs::remove_all(folder);
  fs::remove(hashes);
  // The state opens the log with fopen, which does not create folders, so without the parent
  // folder logging would stay off.
  fs::create_directories(fs::path(hashes).parent_path());

  memory::GuestMemory memory{0, 0x4000000};
  velmor::testing::LitFrame frame{memory};
  velmor::testing::FrameEndCounter* frame_ends = nullptr;
  std::unique_ptr<Gpu> gpu = velmor::testing::LitFrame::make_gpu(frame_ends);
  log::set_filter("velmor_gpu::raster=info");
  ::testing::internal::CaptureStderr();
  {
    velmor::testing::QuietHook hook;
    const MemoryContext context{memory, 0x14000000};
    for (const GpuCommand& c : frame.commands()) gpu->execute(c, context, hook);
  }
  const std::string out = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  EXPECT_TRUE(frame.screens_match("_dumped"));

  const std::size_t drawn = out.find("draw tex0 ");
  ASSERT_NE(drawn, std::string::npos) << out;
  // "draw tex0 " is 10 characters long, so the 16 hash digits start at offset 10 and the size and
  // format follow at 26.
  const std::string hash = out.substr(drawn + 10, 16);
  EXPECT_EQ(out.compare(drawn + 26, 12, " 32x32 Rgba8"), 0) << out;

  std::vector<std::uint8_t> bytes(32 * 32 * 4);
  memory.read_bytes(velmor::testing::LitFrame::GUEST_VRAM + 0x100000, bytes);
  std::vector<std::uint8_t> scratch;
  EXPECT_EQ(hash,
            fmt::format("{:016X}", *texture_hash(HashKind::Uploaded, bytes, 0, 32, 32, scratch)));

  std::ifstream log(hashes);
  // The whole file is read, so a second line for the same texture would fail the comparison.
  const std::string line((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(line, fmt::format("32x32 0 {:016X} {}\n", base::city_hash64(bytes), hash));

  const fs::path dumped = fs::path(folder) / fmt::format("tex1_32x32_{}_0_mip0.png", hash);
  const auto picture = read_png(dumped);
  ASSERT_TRUE(picture) << dumped;
  const auto decoded = decode_texture(bytes, TextureFormat::Rgba8, 32, 32);
  ASSERT_TRUE(decoded);
  // Texel for texel equality needs a dump scale of 1; a larger one would give a picture bigger
  // than 32 x 32.
  EXPECT_EQ(picture->texels, *decoded);
  gpu.reset();
}

}  // namespace
}  // namespace velmor::gpu::pack::test
