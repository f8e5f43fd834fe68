// The title's pipeline files across renderer lifetimes on lavapipe: a second run builds the
// pipelines the first one used before any draw asks, a run that made nothing leaves the cache
// file alone but keeps its records, later runs over the same draws append nothing, and another
// device's cache is never handed to the driver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/fixtures/temp_folder.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/src/shader_fingerprint.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/key_lists.hpp"
#include "velmor-vulkan/src/renderer/key_record.hpp"
#include "velmor-vulkan/src/renderer/pipeline_cache_file.hpp"
#include "velmor-vulkan/src/renderer/program_folder.hpp"
#include "velmor-vulkan/src/renderer/stand_in_warm_up.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace fs = std::filesystem;
using velmor::testing::ScopedEnv;

// Lines from both targets are kept by the fixture and taken together by take_lines.
constexpr const char* FILES_RENDERER_LOG = "velmor_gpu::raster::hardware";
constexpr const char* FILES_PIPELINES_LOG = "velmor_gpu::pipelines";

bool pipeline_files_line_starts(const std::vector<std::string>& lines, std::string_view start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.starts_with(start); });
}

// A file that is missing or can't be read counts as 0 bytes, so a size check fails with a number
// instead of an exception.
std::uintmax_t pipeline_file_size(const fs::path& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

// A file put in place by a rename has another inode even when its bytes are the same, which a size
// check would miss. 0 means stat failed.
ino_t cache_inode_of(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool cache_starts_with_magic(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  // The explicit length 8 keeps the trailing zero in the comparison: built from the literal alone,
  // the string would stop after 7 characters and never equal the 8-byte head. A file shorter than
  // 8 bytes leaves the stream failed, so the answer is false.
  return in && head == std::string("VLMPLZ4\0", 8);
}

// A draw's key of placed vertices, told apart by its first combiner word.
PipelineKey files_draw_key(std::uint32_t id) {
  // The remaining fields keep their defaults, so the keys of two ids differ in fragment[0] alone.
  PipelineKey k;
  k.write_mask = 15;
  k.depth = true;
  k.fragment[0] = id;
  return k;
}

class RendererPipelineFiles : public velmor::testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    for (const char* target : {FILES_RENDERER_LOG, FILES_PIPELINES_LOG}) {
      velmor::testing::keep_log_lines(target);
    }
    log::set_filter("info");
    auto made = device::pick_gpu();
    ASSERT_TRUE(made) << made.error();
    // Every renderer of a test shares this one context, so the cache file of one run meets the
    // same device in the next.
    context = *made;
    cache = folder.path() / "0004000000ABCDEF.bin";
    // Drops what choosing the device logged, so that a test sees only the lines of its own
    // renderers.
    take_lines();
  }
  void TearDown() override { context.reset(); }

  // The lines come grouped by target, the renderer's first, and not in the order they were logged.
  // That is why the tests look for a line anywhere in the list and never at a position.
  std::vector<std::string> take_lines() {
    auto lines = velmor::testing::take_log_lines(FILES_RENDERER_LOG);
    auto more = velmor::testing::take_log_lines(FILES_PIPELINES_LOG);
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  }

  // A failure is recorded without ending the test and gives null, so callers assert on the result
  // before using it. The tests keep the renderer in an inner scope and look at the files after
  // that scope has destroyed it.
  std::unique_ptr<VulkanRenderer> make() {
    auto made = VulkanRenderer::create(context, false, cache);
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
  }

  // Takes results until none is outstanding; lavapipe compiles each pipeline with LLVM.
  static bool drained(VulkanRenderer& r) {
    // The limit turns a job that never finishes into a failed assertion instead of a hanging test.
    // The steady clock is used because changes of the system time don't move it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
      r.drain_compile_results();
      if (r.pipelines().jobs_outstanding() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  velmor::testing::TempFolder folder;
  std::shared_ptr<gpu::VulkanContext> context;
  fs::path cache;
};

TEST_F(RendererPipelineFiles, ASecondRunBuildsWhatTheFirstUsed) {
  const ScopedEnv cpu("VELMOR_CPU_SHADERS", "1");  // 16 stand-ins built ahead
  const ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", nullptr);
  const std::vector<PipelineKey> warm_up = stand_in_warm_up_keys(false);
  // Two ids give two different keys, so this run uses 16 warm-up keys and 2 of its own, 18 in all.
  const PipelineKey k1 = files_draw_key(0x00F000F0);
  const PipelineKey k2 = files_draw_key(0x00E000E0);
  {
    auto r = make();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->cache_dirty());  // no file yet
    ASSERT_TRUE(drained(*r));
    // The answer has to hold something at once, while the key's own pipeline may still be
    // compiling. That pipeline is looked for after the next drain.
    for (const PipelineKey& k : {k1, k2}) ASSERT_TRUE(r->pipeline_for(k, false));
    ASSERT_TRUE(drained(*r));
    ASSERT_TRUE(r->pipelines().pipelines().contains(k1));
  }
  EXPECT_TRUE(cache_starts_with_magic(cache));
  const fs::path keys32 = key_list_path(cache, "keys32");
  // The size is an exact multiple of the record size, so the list has no header and no partial
  // record: 16 warm-up keys + k1 + k2 = 18.
  EXPECT_EQ(pipeline_file_size(keys32), 18 * KEY_RECORD_BYTES);
  // No key here has a translated vertex stage, so the list for those is not even created.
  EXPECT_FALSE(fs::exists(key_list_path(cache, "keystr")));
  // A repeat in the list counts once.
  append_key_records(cache,
                     [&] {
                       std::vector<std::uint8_t> r;
                       append_key_record(r, k1);
                       return r;
                     }(),
                     {});
  take_lines();

  {
    auto r = make();
    ASSERT_NE(r, nullptr);
    // Taken right after creation, because the cache and the lists are read while the renderer is
    // being made.
    const auto lines = take_lines();
    EXPECT_TRUE(pipeline_files_line_starts(lines, "pipelines: read "))
        << ::testing::PrintToString(lines);
    // This start belongs to the message for a cache made on another GPU or driver, which must not
    // appear for the device's own file.
    EXPECT_FALSE(pipeline_files_line_starts(lines, "the pipelines in "));
    // The list now holds 19 records, k1 twice, but 18 different keys, and the message counts the
    // different ones.
    EXPECT_TRUE(pipeline_files_line_starts(lines, "making the 18 pipelines the title used before"));
    EXPECT_FALSE(r->cache_dirty());
    // Asked for at start: the stand-ins ahead, then the whole list.
    EXPECT_EQ(r->pipelines().jobs_outstanding(), 16u + 18u);
    EXPECT_EQ(r->pipelines().asked().size(), 18u);
    ASSERT_TRUE(drained(*r));
    for (const PipelineKey& k : warm_up) EXPECT_TRUE(r->pipelines().pipelines().contains(k));
    EXPECT_TRUE(r->pipelines().pipelines().contains(k1));
    EXPECT_TRUE(r->pipelines().pipelines().contains(k2));
    EXPECT_EQ(r->pipelines().pipelines().size(), 18u);
    EXPECT_TRUE(r->pipelines().stand_ins().empty());
  }
  take_lines();

  // Nothing made: the cache file stays as it is, and the records waiting still go to the list.
  const ino_t written = cache_inode_of(cache);
  const std::uintmax_t listed = pipeline_file_size(keys32);
  {
    // Here nothing is built ahead, so as long as no draw asks for a pipeline the cache has nothing
    // new to save.
    const ScopedEnv none_ahead("VELMOR_WAIT_FOR_SHADERS", "1");
    auto r = make();
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->cache_dirty());
    std::vector<std::uint8_t> record;
    append_key_record(record, files_draw_key(3));
    // Handing the record straight to the compiler gives the list something to write without making
    // a pipeline, which separates saving the list from saving the cache.
    r->pipelines().compiler()->push_records(record, {});
  }
  EXPECT_EQ(cache_inode_of(cache), written);
  EXPECT_FALSE(pipeline_files_line_starts(take_lines(), "pipelines: saved "));
  EXPECT_EQ(pipeline_file_size(keys32), listed + KEY_RECORD_BYTES);
}

// Whole records of a list file, each as bytes.
std::vector<std::string> list_records(const fs::path& path, std::size_t record_bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> records;
  // A tail shorter than a record is dropped: 70 bytes cut into records of 32 give two. A missing
  // file gives no records.
  for (std::size_t at = 0; at + record_bytes <= bytes.size(); at += record_bytes) {
    records.push_back(bytes.substr(at, record_bytes));
  }
  return records;
}

// Every run makes again what the lists hold, placed and translated keys alike: only the first
// run appends them, and each record is in its list once.
TEST_F(RendererPipelineFiles, RunsOverTheSameDrawsLeaveTheListsAsTheFirstDid) {
  const ScopedEnv gpu("VELMOR_GPU_SHADERS", "1");
  const ScopedEnv cpu("VELMOR_CPU_SHADERS", nullptr);
  const ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", nullptr);
  gpu::shader::ShaderUnit unit;
  velmor::testing::shader_asm::load(
      unit, velmor::testing::shader_asm::assemble_or_die("mov o0, v0\nmov o1, v1\nend\n"));
  unit.prepare();
  gpu::GpuShadedVertices draw;
  // The draw holds a plain pointer, so the unit has to outlive every run. Both are declared
  // outside the loop for that reason.
  draw.vertex_unit = &unit;
  draw.layout.fill(gpu::shader::SEMANTIC_ABSENT);
  // The first eight slots map to themselves and the rest stay absent.
  for (std::uint32_t i = 0; i < 8; ++i) draw.layout[i] = i;
  const fs::path keys32 = key_list_path(cache, "keys32");
  const fs::path keystr = key_list_path(cache, "keystr");
  std::uintmax_t first_32 = 0;
  std::uintmax_t first_str = 0;
  // The first run writes the lists, the second starts from them, and the third starts from
  // whatever the second left, so a record added by either later run shows as a changed size.
  for (int run = 1; run <= 3; ++run) {
    {
      auto r = make();
      ASSERT_NE(r, nullptr);
      ASSERT_TRUE(drained(*r));
      (void)r->program_for_draw(draw);
      // In the first run the call above only asks for the translation. Draining finishes it, and
      // the next call has to give the translated stage.
      ASSERT_TRUE(drained(*r));
      const ProgramChoice translated = r->program_for_draw(draw);
      ASSERT_EQ(translated.stage.kind, VertexKind::Translated) << "run " << run;
      PipelineKey key = files_draw_key(0x00F000F0);
      // The stage carries this run's module handle, which need not be the same in the next run.
      // The record must not depend on it, or "keystr" would grow with each run.
      key.vertex = translated.stage;
      for (const PipelineKey& k : {files_draw_key(0x00E000E0), key}) {
        ASSERT_TRUE(r->pipeline_for(k, false)) << "run " << run;
      }
      ASSERT_TRUE(drained(*r));
      EXPECT_TRUE(r->pipelines().pipelines().contains(key)) << "run " << run;
    }
    if (run == 1) {
      first_32 = pipeline_file_size(keys32);
      first_str = pipeline_file_size(keystr);
      // The loop's placed key alone would make one record; the others are keys built at start.
      EXPECT_GT(first_32, KEY_RECORD_BYTES);
      EXPECT_EQ(first_str, TRANSLATED_KEY_RECORD_BYTES);
    }
    // In the first run these two compare the sizes with themselves; they start to tell something
    // from the second run on.
    EXPECT_EQ(pipeline_file_size(keys32), first_32) << "run " << run;
    EXPECT_EQ(pipeline_file_size(keystr), first_str) << "run " << run;
  }
  for (const auto& [path, bytes] :
       {std::pair{keys32, KEY_RECORD_BYTES}, std::pair{keystr, TRANSLATED_KEY_RECORD_BYTES}}) {
    std::vector<std::string> records = list_records(path, bytes);
    // The count is taken before repeats are removed. Sorting puts equal records next to each
    // other, which std::unique needs, so any repeat leaves fewer records than this.
    const std::size_t all = records.size();
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    EXPECT_EQ(records.size(), all) << path;
  }
  // Each "keys32" record reads back as one key, and the translated record of "keystr" is not
  // counted among them.
  EXPECT_EQ(read_key_lists(false, cache).size(), first_32 / KEY_RECORD_BYTES);
}

TEST_F(RendererPipelineFiles, AnotherDevicesCacheIsNotUsedAndRewritten) {
  const ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", "1");
  const VkPhysicalDeviceProperties& p = context->properties;
  // The older uncompressed form, with another vendor in its header.
  std::vector<std::uint8_t> blob(64, 0x5A);
  // The header is four 32-bit words (length, version, vendor, device) and then the 16-byte UUID,
  // 32 bytes in all. The other half of the blob is filler.
  base::store_le<std::uint32_t>(blob.data(), 32);
  base::store_le<std::uint32_t>(blob.data() + 4, VK_PIPELINE_CACHE_HEADER_VERSION_ONE);
  // Only the vendor differs. Length, version, device and UUID all match, so the vendor alone has
  // to make the renderer refuse the file.
  base::store_le<std::uint32_t>(blob.data() + 8, p.vendorID + 1);
  base::store_le<std::uint32_t>(blob.data() + 12, p.deviceID);
  std::memcpy(blob.data() + 16, p.pipelineCacheUUID, VK_UUID_SIZE);
  {
    std::ofstream out(cache, std::ios::binary);
    out.write(reinterpret_cast<const char*>(blob.data()),
              static_cast<std::streamsize>(blob.size()));
  }
  {
    auto r = make();
    ASSERT_NE(r, nullptr);
    // The refused contents leave the cache to be saved again, which happens by the time this scope
    // has ended.
    EXPECT_TRUE(r->cache_dirty());
    const auto lines = take_lines();
    EXPECT_TRUE(pipeline_files_line_starts(
        lines, "the pipelines in " + cache.string() + " were made for another GPU or driver"))
        << ::testing::PrintToString(lines);
  }
  EXPECT_TRUE(cache_starts_with_magic(cache));
  const auto loaded = load_pipeline_cache(cache);
  ASSERT_TRUE(loaded);
  // The vendor raised by one above would fail this comparison, so a match shows that the old
  // header is gone.
  EXPECT_TRUE(pipeline_cache_header_matches(loaded->blob, p));
}

// A program translated in the background and drawn through its own pipeline: the next run
// makes its module from the kept file before any draw, builds the "keystr" pipeline at start
// and draws the program translated from its first draw.
TEST_F(RendererPipelineFiles, TranslatedProgramsComeBackWithTheirPipelines) {
  const ScopedEnv gpu("VELMOR_GPU_SHADERS", "1");
  const ScopedEnv cpu("VELMOR_CPU_SHADERS", nullptr);
  const ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", nullptr);
  gpu::shader::ShaderUnit unit;
  velmor::testing::shader_asm::load(
      unit, velmor::testing::shader_asm::assemble_or_die("mov o0, v0\nmov o1, v1\nend\n"));
  unit.prepare();
  gpu::GpuShadedVertices draw;
  draw.vertex_unit = &unit;
  draw.layout.fill(gpu::shader::SEMANTIC_ABSENT);
  for (std::uint32_t i = 0; i < 8; ++i) draw.layout[i] = i;
  // Finds a translated key among the pipelines already built. Its stage belongs to the given
  // renderer, so it may be compared only with stages from that same renderer.
  const auto translated_key = [](VulkanRenderer& r) -> std::optional<PipelineKey> {
    for (const auto& [key, pipeline] : r.pipelines().pipelines()) {
      if (key.vertex.kind == VertexKind::Translated) return key;
    }
    return std::nullopt;
  };
  {
    auto r = make();
    ASSERT_NE(r, nullptr);
    const ProgramChoice first = r->program_for_draw(draw);
    // The first request starts the translation in the background, and the draw goes on with the
    // interpreted stage until it is done.
    EXPECT_TRUE(first.pending);
    EXPECT_EQ(first.stage, VertexStage::interpreted());
    ASSERT_TRUE(drained(*r));
    const ProgramChoice later = r->program_for_draw(draw);
    ASSERT_EQ(later.stage.kind, VertexKind::Translated);
    PipelineKey key = files_draw_key(0x00F000F0);
    key.vertex = later.stage;
    ASSERT_TRUE(r->pipeline_for(key, false));
    ASSERT_TRUE(drained(*r));
    EXPECT_TRUE(r->pipelines().pipelines().contains(key));
  }
  EXPECT_EQ(pipeline_file_size(key_list_path(cache, "keystr")), TRANSLATED_KEY_RECORD_BYTES);
  const fs::path programs = programs_folder(cache, gpu::translation_version());
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(programs)) {
    // Only the program files count; whatever else the folder may hold is passed over.
    files += entry.path().extension() == ".spv" ? 1 : 0;
  }
  EXPECT_EQ(files, 1u);
  take_lines();
  {
    auto r = make();
    ASSERT_NE(r, nullptr);
    const auto lines = take_lines();
    EXPECT_TRUE(pipeline_files_line_starts(
        lines, "read back 1 translated programs and 1 pipelines made with them in "))
        << ::testing::PrintToString(lines);
    // One module from one kept file, before any draw has asked for the program.
    EXPECT_EQ(r->program_modules().modules_by_source().size(), 1u);
    ASSERT_TRUE(drained(*r));
    const std::optional<PipelineKey> built = translated_key(*r);
    ASSERT_TRUE(built) << "the listed translated pipeline was built at start";
    const ProgramChoice first = r->program_for_draw(draw);
    EXPECT_FALSE(first.pending);
    // Equal stages mean that the draw gets the very module the listed pipeline was built with. A
    // second module made from the same program would have another handle, and the draw would miss
    // that pipeline.
    EXPECT_EQ(first.stage, built->vertex);
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
