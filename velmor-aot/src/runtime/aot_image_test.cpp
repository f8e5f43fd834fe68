// The image file: a round trip, the reader's checks and their texts, the size and digest checks.
#include "velmor-aot/src/runtime/aot_image.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-aot/src/runtime/image_io.hpp"
#include "velmor-base/src/bytes.hpp"

namespace velmor::aot::runtime {
namespace {

using Buffer = std::vector<std::uint8_t>;

// Keeps the written file in memory, so tests can measure it and change single bytes before reading
// it back.
class VectorSink final : public ByteSink {
 public:
  base::Status<std::string> write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  base::Status<std::string> flush() override {
    ++flushes;
    return {};
  }
  Buffer bytes_;
  int flushes = 0;
};

// Accepts broken images too, since write_to checks nothing; the tests rely on this to get bad
// tables into a file. Exactly one flush is expected.
Buffer image_bytes(const AotImage& image) {
  VectorSink sink;
  EXPECT_TRUE(image.write_to(sink));
  EXPECT_EQ(sink.flushes, 1);
  return sink.bytes_;
}

// Puts the bytes in a memory file and rewinds it, because the write leaves the position at the
// end. The caller owns the descriptor and here hands it on to FileReader::adopt. An empty buffer
// works as well: the write then returns 0, which equals its size.
int memory_file(const Buffer& bytes) {
  const int fd = ::memfd_create("aot-image", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Takes the whole path of a real load, from descriptor to runtime, without a file on disk.
base::Result<AotRuntime, std::string> read_image(const Buffer& bytes) {
  auto reader = FileReader::adopt(memory_file(bytes));
  EXPECT_TRUE(reader);
  return AotImage::read_from(std::move(*reader));
}

// The least the reader accepts: 16 code bytes, enter_offset 0 and no tables.
AotImage small_image() {
  AotImage image;
  image.code = Buffer(16, 0xCC);
  image.title_id = 0x00040000000F7E00;
  image.text_hash = 0x1122334455667788;
  return image;
}

// An image with every table: two functions over three pieces.
AotImage full_image() {
  AotImage image = small_image();
  image.code = Buffer(64);
  // Each byte holds its own position, so code that was shifted or cut would show in the
  // comparison.
  for (std::size_t i = 0; i < image.code.size(); ++i) image.code[i] = static_cast<std::uint8_t>(i);
  image.enter_offset = 8;
  // The odd address is a Thumb entry: bit 0 is set on 0x100020.
  image.entries = {{0x100000, 16}, {0x100021, 32}, {0x100040, 48}};
  image.owners = {0, 1, NO_ORIGIN};
  // Each piece starts where the one before it ends, which is the closest the reader allows.
  image.pieces = {
      {0x100000, 0x100020, 0xAAAA}, {0x100020, 0x100030, 0xBBBB}, {0x100030, 0x100040, 0xCCCC}};
  // Function 0 has run 0, function 1 has runs 1 and 2.
  image.functions = {{0, 1, 0x100000}, {1, 2, 0x100021}};
  // Run 0 covers pieces 0 and 1, run 1 piece 1 and run 2 piece 2. So both functions share piece 1.
  image.runs = {{0, 2}, {1, 2}, {2, 3}};
  return image;
}

TEST(AotImage, RoundTripKeepsEveryTableAndTheCode) {
  const AotImage image = full_image();
  const Buffer bytes = image_bytes(image);
  // Header 52, entries with owners 36, pieces 48, functions 24, runs 24, code 64 and digest 32:
  // 280 bytes.
  ASSERT_EQ(bytes.size(), 52 + 3 * 12 + 3 * 16 + 2 * 12 + 3 * 8 + 64 + 32);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "VNXAOTX2");
  EXPECT_EQ(base::load_le<std::uint32_t>(&bytes[8]), 4u);
  // The entry count is at 36, after magic 8, version 4, keys 16, enter_offset 4 and code length 4.
  EXPECT_EQ(base::load_le<std::uint32_t>(&bytes[36]), 3u);  // E

  auto runtime = read_image(bytes);
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ(runtime->title_id(), image.title_id);
  EXPECT_EQ(runtime->text_hash(), image.text_hash);
  EXPECT_EQ(runtime->enter_offset(), 8u);
  ASSERT_EQ(runtime->entries().size(), 3u);
  EXPECT_EQ(runtime->entries()[1], (AotEntry{0x100021, 32}));
  ASSERT_EQ(runtime->code().len(), 64u);
  EXPECT_EQ(std::memcmp(runtime->code().ptr(), image.code.data(), 64), 0);
  // The image has 2 functions but 3 entries, pieces and runs, so a size of 2 can only follow the
  // functions.
  EXPECT_EQ(runtime->stale().size(), 2u);
  const auto base = reinterpret_cast<std::uint64_t>(runtime->code().ptr());
  // A resolved address is absolute: the start of the code in memory plus the entry's offset, here
  // 48.
  EXPECT_EQ(runtime->resolve(0x100040), base + 48);
}

// One change to the image before it is written, with the exact error text the reader must give.
struct ReaderCase {
  const char* name;
  std::function<void(AotImage&)> change;
  std::string error;  // empty: loads
  // Makes a failed case print its name instead of the raw bytes of the struct.
  friend void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderCases : public ::testing::TestWithParam<ReaderCase> {};

// The change is made before writing, so the file's digest matches the broken tables and the error
// can only come from the table checks.
TEST_P(ReaderCases, ChecksTheTablesInOrder) {
  AotImage image = full_image();
  GetParam().change(image);
  auto runtime = read_image(image_bytes(image));
  if (GetParam().error.empty()) {
    EXPECT_TRUE(runtime) << runtime.error();
  } else {
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error(), GetParam().error);
  }
}

// Each case starts from a fresh full image, and many stand in pairs on the two sides of a limit.
// Pieces from 0x100000 to 0x8100000 span exactly 0x8000000 bytes and load; one byte more gives the
// 134217729 in the message.
const ReaderCase READER_CASES[] = {
    {"NoTables",
     [](AotImage& i) {
       // Entries and owners must be cleared together, because the file has one count for both.
       i.entries.clear();
       i.owners.clear();
       i.pieces.clear();
       i.functions.clear();
       i.runs.clear();
     },
     ""},
    {"EmptyCode",
     [](AotImage& i) {
       i = small_image();
       i.code.clear();
     },
     "corrupt AOT image: invalid enter_offset 0 for code length 0"},
    {"EnterAtTheEnd", [](AotImage& i) { i.enter_offset = 64; },
     "corrupt AOT image: invalid enter_offset 64 for code length 64"},
    {"SameAddressTwice", [](AotImage& i) { i.entries[1].address = 0x100000; },
     "corrupt AOT image: entry table is not strictly sorted"},
    {"Descending", [](AotImage& i) { i.entries[2].address = 0x100001; },
     "corrupt AOT image: entry table is not strictly sorted"},
    {"OffsetPastCode", [](AotImage& i) { i.entries[1].offset = 64; },
     "corrupt AOT image: entry 0x00100021 offset 64 out of bounds (64)"},
    {"OwnerNoOrigin", [](AotImage& i) { i.owners[0] = NO_ORIGIN; }, ""},
    {"OwnerEqualToF", [](AotImage& i) { i.owners[0] = 2; },
     "corrupt AOT image: owner index out of bounds"},
    {"EmptyPiece", [](AotImage& i) { i.pieces[1].end = i.pieces[1].start = 0x100020; }, ""},
    {"PieceBackwards", [](AotImage& i) { i.pieces[1].end = 0x10001F; },
     "corrupt AOT image: origin piece ranges invalid or unsorted"},
    {"Overlap", [](AotImage& i) { i.pieces[1].start = 0x10001F; },
     "corrupt AOT image: origin piece ranges invalid or unsorted"},
    {"SpanOf128MiB", [](AotImage& i) { i.pieces[2].end = 0x100000 + 0x8000000; }, ""},
    {"SpanOneByteMore", [](AotImage& i) { i.pieces[2].end = 0x100000 + 0x8000001; },
     "corrupt AOT image: origin span 134217729 exceeds 128 MiB"},
    {"FunctionWithNoRunsAtR", [](AotImage& i) { i.functions[0] = {3, 0, 0x100000}; }, ""},
    {"FunctionRunsWrap", [](AotImage& i) { i.functions[0] = {0xFFFFFFFF, 1, 0x100000}; },
     "corrupt AOT image: function run range out of bounds"},
    {"FunctionRunsPastR", [](AotImage& i) { i.functions[1] = {1, 3, 0x100021}; },
     "corrupt AOT image: function run range out of bounds"},
    {"EmptyRunAtP", [](AotImage& i) { i.runs[0] = {3, 3}; }, ""},
    {"RunPastP", [](AotImage& i) { i.runs[2] = {2, 4}; },
     "corrupt AOT image: origin run piece index out of bounds"},
    {"RunBackwards", [](AotImage& i) { i.runs[1] = {2, 1}; },
     "corrupt AOT image: origin run piece index out of bounds"},
};

// The case name becomes part of the test name, so it must be unique in its table and hold only
// characters that are valid there.
INSTANTIATE_TEST_SUITE_P(AotImage, ReaderCases, ::testing::ValuesIn(READER_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Like ReaderCase, but the change is made to the finished file, so the stored digest is not
// renewed.
struct ByteCase {
  const char* name;
  std::function<void(Buffer&)> change;
  std::string error;
  friend void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderByteCases : public ::testing::TestWithParam<ByteCase> {};

// A damaged byte is reported by the first check it meets. A larger count fails on the file size: a
// fourth piece adds 16 bytes, so 296 are needed and 280 are there. A changed piece hash breaks no
// table rule, so only the digest reveals it.
TEST_P(ReaderByteCases, RefusesTheDamagedFile) {
  Buffer bytes = image_bytes(full_image());
  // The changes address the file by offset: code length at 32, then the counts of entries at 36,
  // pieces at 40, functions at 44 and runs at 48. The tables start at 52 and the code at 184.
  GetParam().change(bytes);
  auto runtime = read_image(bytes);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(runtime) << runtime.error();
  } else {
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error(), GetParam().error);
  }
}

// The full image file is 52 + 132 (tables) + 64 (code) + 32 (digest) = 280 bytes.
const ByteCase BYTE_CASES[] = {
    {"Empty", [](Buffer& b) { b.clear(); }, "failed to fill whole buffer"},
    {"SevenBytes", [](Buffer& b) { b.resize(7); }, "failed to fill whole buffer"},
    {"Magic", [](Buffer& b) { b[7] = '1'; }, "invalid AOT cache magic"},
    {"Version3", [](Buffer& b) { b[8] = 3; }, "AOT cache version 3 != current 4"},
    {"ShortHeader", [](Buffer& b) { b.resize(40); }, "failed to fill whole buffer"},
    {"EntryCountTooLarge", [](Buffer& b) { base::store_le<std::uint32_t>(&b[36], 0xFFFFFFFF); },
     "corrupt AOT image: 51539607784 bytes of tables and code, the file has 280"},
    {"PieceCountTooLarge", [](Buffer& b) { base::store_le<std::uint32_t>(&b[40], 4); },
     "corrupt AOT image: 296 bytes of tables and code, the file has 280"},
    {"FunctionCountTooLarge", [](Buffer& b) { base::store_le<std::uint32_t>(&b[44], 3); },
     "corrupt AOT image: 292 bytes of tables and code, the file has 280"},
    {"RunCountTooLarge", [](Buffer& b) { base::store_le<std::uint32_t>(&b[48], 4); },
     "corrupt AOT image: 288 bytes of tables and code, the file has 280"},
    {"CodeLengthTooLarge", [](Buffer& b) { base::store_le<std::uint32_t>(&b[32], 0x80000000); },
     "corrupt AOT image: 2147483864 bytes of tables and code, the file has 280"},
    {"NoDigest", [](Buffer& b) { b.resize(248); },
     "corrupt AOT image: 280 bytes of tables and code, the file has 248"},
    {"FlippedCodeByte", [](Buffer& b) { b[52 + 132 + 10] ^= 1; },
     "corrupt AOT image: SHA-256 mismatch"},
    {"FlippedPieceHash", [](Buffer& b) { b[52 + 36 + 8] ^= 0x80; },
     "corrupt AOT image: SHA-256 mismatch"},
    {"FlippedDigest", [](Buffer& b) { b.back() ^= 1; }, "corrupt AOT image: SHA-256 mismatch"},
    {"BytesAfterTheDigest", [](Buffer& b) { b.insert(b.end(), 100, 0xEE); }, ""},
};

INSTANTIATE_TEST_SUITE_P(AotImage, ReaderByteCases, ::testing::ValuesIn(BYTE_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AotImage, ReaderClosesTheFileEitherWay) {
  // One file loads completely; the other ends inside the magic, so the reader returns at its first
  // read.
  for (const Buffer& bytes : {image_bytes(full_image()), Buffer{'V', 'N'}}) {
    const int fd = memory_file(bytes);
    auto reader = FileReader::adopt(fd);
    ASSERT_TRUE(reader);
    (void)AotImage::read_from(std::move(*reader));
    // fcntl on a closed descriptor gives -1 with EBADF. The number was kept from before the
    // adoption, and nothing opens another file in between that could take it over.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
  }
}

TEST(AotImage, WriterReportsTheSinksError) {
  class FailingSink final : public ByteSink {
   public:
    base::Status<std::string> write(std::span<const std::uint8_t>) override {
      return std::unexpected(std::string("No space left on device"));
    }
    // flush succeeds, so the error the test sees must have come from a write, and already from the
    // first one, the magic.
    base::Status<std::string> flush() override { return {}; }
  };
  FailingSink sink;
  const auto status = full_image().write_to(sink);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "No space left on device");
}

TEST(AotImage, LoadMakesTheRuntimeFromMemory) {
  auto runtime = AotRuntime::load(full_image());
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ(runtime->entries().size(), 3u);
  // The last of the 64 bytes holds 63, so the code arrived at full length.
  EXPECT_EQ(runtime->code().ptr()[63], 63);
}

}  // namespace
}  // namespace velmor::aot::runtime
