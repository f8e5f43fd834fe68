// The pipeline cache file: loading each form and damage, the limits checked before anything is
// allocated, saving over a made-up device, and the driver header check.
#include "velmor-vulkan/src/renderer/pipeline_cache_file.hpp"

#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/temp_folder.hpp"
#include "velmor-base/src/bytes.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace fs = std::filesystem;

constexpr const char* CACHE_FILE_LOG = "velmor_gpu::raster::hardware";

// A file that cannot be opened reads as an empty vector, so callers check the size before
// indexing.
std::vector<std::uint8_t> cache_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_cache_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The values repeat every 13 bytes (0, 7, 1, 8, 2, ...), so LZ4 packs thousands of them below 1
// KB; the expected "0 KB" in the log lines rests on that.
std::vector<std::uint8_t> cache_blob(std::size_t n) {
  std::vector<std::uint8_t> blob(n);
  for (std::size_t i = 0; i < n; ++i) blob[i] = static_cast<std::uint8_t>((i * 7) % 13);
  return blob;
}

// The magic, a stated size and the LZ4 block of `blob`.
std::vector<std::uint8_t> compressed_file(const std::vector<std::uint8_t>& blob,
                                          std::uint32_t stated) {
  // Seven letters and a zero byte form the magic, and the last four bytes take the stated size,
  // little-endian: 3000 becomes B8 0B 00 00.
  std::vector<std::uint8_t> file{'V', 'L', 'M', 'P', 'L', 'Z', '4', 0, 0, 0, 0, 0};
  base::store_le<std::uint32_t>(file.data() + 8, stated);
  // Room for the worst case, so compression cannot run out of space; only the n bytes written are
  // appended below.
  std::vector<char> block(
      static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(blob.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(blob.data()), block.data(),
                                     static_cast<int>(blob.size()), static_cast<int>(block.size()));
  file.insert(file.end(), block.begin(), block.begin() + n);
  return file;
}

// The made-up device's cache data.
std::vector<std::uint8_t> fake_cache_data;
VkResult fake_cache_result = VK_SUCCESS;
// Follows Vulkan's two-call pattern: a null `data` asks for the size, and a second call copies at
// most *size bytes and reports the count. Room for 10 bytes of a 5000-byte cache copies 10 and
// returns VK_INCOMPLETE.
VKAPI_ATTR VkResult VKAPI_CALL fake_get_pipeline_cache_data(VkDevice, VkPipelineCache,
                                                            std::size_t* size, void* data) {
  if (fake_cache_result != VK_SUCCESS) return fake_cache_result;
  if (data == nullptr) {
    *size = fake_cache_data.size();
    return VK_SUCCESS;
  }
  const std::size_t n = std::min(*size, fake_cache_data.size());
  std::memcpy(data, fake_cache_data.data(), n);
  *size = n;
  return n < fake_cache_data.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Every other entry stays null, so saving may call nothing but vkGetPipelineCacheData here.
device::DeviceFunctions10 fake_cache_functions() {
  device::DeviceFunctions10 f{};
  f.vkGetPipelineCacheData = &fake_get_pipeline_cache_data;
  return f;
}

// Loads the file with room for 1 GiB more of address space; exits 0 when nothing was loaded.
[[noreturn]] void load_with_little_address_space(const fs::path& path) {
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t used = 0;
  while (std::getline(status, line)) {
    // The kernel gives the figure in kB: "VmSize: 20480 kB" yields 20480 * 1024 bytes. Without
    // such a line `used` stays 0 and the exit code is 2.
    if (line.starts_with("VmSize:")) used = std::stoull(line.substr(7)) * 1024;
  }
  const rlim_t limit = used + (rlim_t{1} << 30);
  const rlimit r{limit, limit};
  // Exit code 2 means the limit could not be set up, which keeps it apart from a load that wrongly
  // succeeded, code 1.
  if (used == 0 || setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(2);
  std::_Exit(load_pipeline_cache(path) ? 1 : 0);
}

class PipelineCacheFile : public ::testing::Test {
 protected:
  void SetUp() override {
    velmor::testing::keep_log_lines(CACHE_FILE_LOG);
    log::set_filter("info");
    (void)velmor::testing::take_log_lines(CACHE_FILE_LOG);
    fake_cache_result = VK_SUCCESS;
    fake_cache_data.clear();
    // Only a path: the file does not exist until a test writes it.
    path = folder.path() / "0004000000ABCDEF.bin";
  }
  // Taking the lines also empties the store, so each call returns what was logged since the last
  // one.
  std::vector<std::string> lines() { return velmor::testing::take_log_lines(CACHE_FILE_LOG); }

  velmor::testing::TempFolder folder;
  fs::path path;
};

TEST_F(PipelineCacheFile, FormsAndDamage) {
  const std::vector<std::uint8_t> blob = cache_blob(3000);
  const std::vector<std::uint8_t> magic{'V', 'L', 'M', 'P', 'L', 'Z', '4', 0};
  std::vector<std::uint8_t> size_only = magic;
  size_only.insert(size_only.end(), {0, 0, 0, 0});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::optional<std::vector<std::uint8_t>> blob;  // none: nothing loaded
    bool uncompressed = false;
    const char* line = "";  // the start of the one log line
    bool deleted = false;
  };
  // Seven bytes are too few for the magic and load as the older form. A stated size is an upper
  // bound on the 3000 bytes: 5000 loads and the blob comes back at its real length, while 2999
  // leaves no room for the last byte and counts as corrupt. 0xFFFFFFFF bytes are 4095 whole MB,
  // past the limit.
  const std::vector<Case> cases = {
      {"magic alone", magic, std::nullopt, false, "corrupt compressed pipeline cache", true},
      {"size 0, no block", size_only, std::nullopt, false, "corrupt compressed pipeline cache",
       true},
      {"seven bytes",
       {1, 2, 3, 4, 5, 6, 7},
       std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7},
       true,
       "pipelines: read 0 KB uncompressed in ",
       false},
      {"compressed", compressed_file(blob, 3000), blob, false, "pipelines: read 0 KB (2 KB raw) in",
       false},
      {"stated below", compressed_file(blob, 2999), std::nullopt, false,
       "corrupt compressed pipeline cache", true},
      {"stated above", compressed_file(blob, 5000), blob, false, "pipelines: read 0 KB (2 KB raw)",
       false},
      {"stated 4 GiB", compressed_file(blob, 0xFFFFFFFF), std::nullopt, false,
       "the 4095 MB of pipelines in ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_cache_file(path, c.file);
    const auto loaded = load_pipeline_cache(path);
    ASSERT_EQ(loaded.has_value(), c.blob.has_value());
    if (loaded) {
      EXPECT_EQ(loaded->blob, *c.blob);
      EXPECT_EQ(loaded->uncompressed, c.uncompressed);
    }
    const auto logged = lines();
    // Stops the test unless exactly one line came, since logged[0] is read next.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with(c.line)) << logged[0];
    EXPECT_EQ(fs::exists(path), !c.deleted);
  }
  // A missing file is an ordinary first run: nothing loaded and nothing logged.
  EXPECT_FALSE(load_pipeline_cache(folder.path() / "none.bin"));
  EXPECT_TRUE(lines().empty());
}

// A stated size past the limit is refused before its buffer exists: under an address space
// with no room for 4 GiB the load still ends well.
TEST_F(PipelineCacheFile, AStatedSizeIsCheckedBeforeItIsAllocated) {
  write_cache_file(path, compressed_file(cache_blob(100), 0xFFFFFFFF));
  // The statement runs in a child process, so neither the lowered limit nor the exit reaches the
  // other tests.
  EXPECT_EXIT(load_with_little_address_space(path), ::testing::ExitedWithCode(0), "");
}

TEST_F(PipelineCacheFile, ASparseFilePastTheLimitIsDeletedUnread) {
  {
    std::ofstream out(path, std::ios::binary);
    // Eight bytes, so the literal's terminating zero goes out as the magic's last byte. The scope
    // closes the stream before the file is resized.
    out.write("VLMPLZ4", 8);
  }
  // One byte past the limit, 536870913 bytes, which the log line rounds down to 512 MB. Growing
  // the file writes no data.
  fs::resize_file(path, PIPELINE_CACHE_LIMIT + 1);
  EXPECT_FALSE(load_pipeline_cache(path));
  EXPECT_EQ(lines(), std::vector<std::string>{"the 512 MB of pipelines in " + path.string() +
                                              " are compiled again"});
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PipelineCacheFile, SavedCompressedAndReadBack) {
  fake_cache_data = cache_blob(5000);
  // Neither "a" nor "b" exists yet, so saving has to create the folders.
  const fs::path nested = folder.path() / "a" / "b" / "0004000000ABCDEF.bin";
  save_pipeline_cache(fake_cache_functions(), VK_NULL_HANDLE, VK_NULL_HANDLE, nested);
  const auto logged = lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("pipelines: saved 0 KB (4 KB raw) to " + nested.string()))
      << logged[0];
  const auto file = cache_file_bytes(nested);
  ASSERT_GE(file.size(), 12u);
  // The explicit length keeps the zero byte, which a plain literal would drop from the comparison.
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), std::string("VLMPLZ4\0", 8));
  EXPECT_EQ(base::load_le<std::uint32_t>(file.data() + 8), 5000u);
  const auto loaded = load_pipeline_cache(nested);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->blob, fake_cache_data);
  EXPECT_FALSE(loaded->uncompressed);
  // Only the cache file is left: the temporary went with the rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), {}), 1);
}

TEST_F(PipelineCacheFile, SaveFailuresAreLogged) {
  fake_cache_result = VK_ERROR_OUT_OF_HOST_MEMORY;
  save_pipeline_cache(fake_cache_functions(), VK_NULL_HANDLE, VK_NULL_HANDLE, path);
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "could not read the pipeline cache, ERROR_OUT_OF_HOST_MEMORY"});

  // The folder the file would go in is a file.
  fake_cache_result = VK_SUCCESS;
  fake_cache_data = cache_blob(10);
  write_cache_file(folder.path() / "file", {1});
  const fs::path blocked = folder.path() / "file" / "T.bin";
  save_pipeline_cache(fake_cache_functions(), VK_NULL_HANDLE, VK_NULL_HANDLE, blocked);
  const auto logged = lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(
      logged[0].starts_with("could not save the pipeline cache to " + blocked.string() + ", "))
      << logged[0];
  // Only the blocking file remains, so neither failed save left a cache file or a temporary
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 1);
}

TEST_F(PipelineCacheFile, TheHeaderMustBeThisDevices) {
  VkPhysicalDeviceProperties device{};
  device.vendorID = 0x10005;
  device.deviceID = 0x77;
  for (std::uint8_t i = 0; i < VK_UUID_SIZE; ++i) device.pipelineCacheUUID[i] = i;
  // 32 bytes of header and 8 of payload: length at 0, version at 4, vendor at 8, device at 12 and
  // the UUID in bytes 16 to 31.
  std::vector<std::uint8_t> blob(40);
  base::store_le<std::uint32_t>(blob.data(), 32);
  base::store_le<std::uint32_t>(blob.data() + 4, VK_PIPELINE_CACHE_HEADER_VERSION_ONE);
  base::store_le<std::uint32_t>(blob.data() + 8, device.vendorID);
  base::store_le<std::uint32_t>(blob.data() + 12, device.deviceID);
  std::memcpy(blob.data() + 16, device.pipelineCacheUUID, VK_UUID_SIZE);
  EXPECT_TRUE(pipeline_cache_header_matches(blob, device));
  struct Edit {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
  };
  // Each edit breaks one thing, close to the boundary where there is one: 31 bytes is one short of
  // a header, and a length of 41 is one past the 40-byte blob. Flipping byte 31, the UUID's last,
  // shows that the comparison reaches its end.
  const std::vector<Edit> edits = {
      {"short", [](auto& b) { b.resize(31); }},
      {"length past the blob", [](auto& b) { base::store_le<std::uint32_t>(b.data(), 41); }},
      {"length below a header", [](auto& b) { base::store_le<std::uint32_t>(b.data(), 16); }},
      {"version", [](auto& b) { b[4] = 2; }},
      {"vendor", [](auto& b) { b[8] ^= 1; }},
      {"device", [](auto& b) { b[12] ^= 1; }},
      {"uuid", [](auto& b) { b[31] ^= 1; }},
  };
  for (const Edit& e : edits) {
    // A fresh copy each time, so that no edit hides behind an earlier one.
    auto edited = blob;
    e.apply(edited);
    EXPECT_FALSE(pipeline_cache_header_matches(edited, device)) << e.name;
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
