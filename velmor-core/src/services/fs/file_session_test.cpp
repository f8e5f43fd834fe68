// FSFile sessions: reads of the four kinds, bounded guest-sized transfers, writes, sizes, link
// sessions, closed ids and the storage timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <numeric>

#include "velmor-base/src/switches.hpp"
#include "velmor-core/src/kernel/ticks.hpp"
#include "velmor-core/src/services/fs/fs_result.hpp"
#include "velmor-core/src/services/fs/storage_timing.hpp"
#include "velmor-core/testing/services/fs/fs_session_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using namespace fs_session_test_fixture;

// Byte i holds i modulo 256, so a test can tell from a value which offset it came from.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // The uint8_t start value makes the counter wrap from 255 to 0.
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

std::shared_ptr<const ::velmor::fs::RomImage> image_of(std::vector<std::uint8_t> bytes) {
  // The leading :: is needed because plain fs means the service's own namespace here.
  return ::velmor::fs::RomImage::from_bytes(std::move(bytes));
}

using FileSession = FsSessionTest;

// Asks each file for 0x100 bytes at 0x80, where 0x80 are left. The region starts at 0x40 in its
// image, so its first byte is 0x40 + 0x80 = 0xC0; the other two start at 0 and give 0x80.
TEST_F(FileSession, ReadsStopAtTheEndOfEachKind) {
  const auto bytes = counting(0x200);
  const std::uint32_t region =
      fs().register_file("romfs:/", fs::ImageRegionFile{image_of(bytes), 0x40, 0x100});
  const std::uint32_t memory = fs().register_file(
      "exefs:/.code", fs::MemoryFile{std::make_shared<const std::vector<std::uint8_t>>(
                          bytes.begin(), bytes.begin() + 0x100)});
  const std::uint32_t host = fs().register_file(
      "/save.bin", host_file("save.bin", {bytes.begin(), bytes.begin() + 0x100}));

  const struct {
    std::uint32_t id;
    std::uint8_t first;  // the file's byte at offset 0x80
  } cases[] = {{region, 0xC0}, {memory, 0x80}, {host, 0x80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The filler shows which guest bytes the read left alone.
    put_guest(GUEST, std::vector<std::uint8_t>(0x100, 0xEE));
    ASSERT_TRUE(read(c.id, 0x80, 0x100, GUEST));
    // The reply counts 0x80 bytes moved, while word 3 still describes the 0x100 asked for.
    EXPECT_EQ(words(5), (std::vector<std::uint32_t>{0x08020082, 0, 0x80, 0x1000 | 0xC, GUEST}));
    const auto got = guest(GUEST, 0x100);
    for (std::size_t i = 0; i < 0x80; ++i) ASSERT_EQ(got[i], std::uint8_t(c.first + i)) << i;
    EXPECT_EQ(got[0x80], 0xEE);  // nothing past the bytes read
    // A read puts the thread to sleep, so it is woken before the next case.
    wake();
  }
}

TEST_F(FileSession, ARegionPastTheEndOfItsImageReadsNothing) {
  ServiceLogCapture log;
  // The region claims 0x80 to 0x180 of an image that ends at 0x100. The 0x80 bytes that do exist
  // are not delivered either.
  const std::uint32_t id =
      fs().register_file("romfs:/", fs::ImageRegionFile{image_of(counting(0x100)), 0x80, 0x100});
  put_guest(GUEST, {0xEE});
  ASSERT_TRUE(read(id, 0, 0x100));
  EXPECT_EQ(word(2), 0u);
  EXPECT_EQ(guest(GUEST, 1)[0], 0xEE);
  EXPECT_EQ(occurrences(log.take(), "fs: read past the end of the ROM image"), 1u);
}

TEST_F(FileSession, ReadsOfTheTitlesRomfsLeaveTheirOffsetsInOrder) {
  const auto bytes = counting(0x200);
  const std::uint32_t romfs =
      fs().register_file("romfs:/", fs::ImageRegionFile{image_of(bytes), 0, 0x200});
  // The same kind of file under another path, which shows that the path decides what is recorded,
  // not the kind.
  const std::uint32_t update =
      fs().register_file("patch:/", fs::ImageRegionFile{image_of(bytes), 0, 0x200});
  const std::uint32_t code = fs().register_file(
      "exefs:/.code", fs::MemoryFile{std::make_shared<const std::vector<std::uint8_t>>(bytes)});
  const struct {
    std::uint32_t id;
    std::uint64_t offset;
  } reads[] = {{romfs, 0x180}, {update, 0x10}, {code, 0x20}, {romfs, 0x40}, {romfs, 0x300}};
  for (const auto& r : reads) {
    ASSERT_TRUE(read(r.id, r.offset, 0x10));
    wake();
  }
  // A read past the end still says where the title looked; other files say nothing.
  EXPECT_EQ(system->romfs_read_offsets, (std::vector<std::uint64_t>{0x180, 0x40, 0x300}));
}

// The transfer time has a minimum, so a read that moves nothing still costs 177,791 ticks, the
// 663,124 ns of a slow transfer of 0 bytes. The device stays busy just as long as the thread
// sleeps.
TEST_F(FileSession, AReadPastTheEndStillSleepsTheThread) {
  const std::uint32_t id =
      fs().register_file("romfs:/", fs::ImageRegionFile{image_of(counting(0x100)), 0, 0x100});
  system->cpu.ticks = 1000;
  ASSERT_TRUE(read(id, 0x100, 0x10));
  EXPECT_EQ(word(2), 0u);
  EXPECT_EQ(thread().state, kernel::ThreadState::Sleeping);
  EXPECT_EQ(thread().deadline, 1000u + 177'791);
  EXPECT_TRUE(system->kernel->reschedule);
  EXPECT_EQ(fs().busy_until[0], 1000u + 177'791);
}

// Each device keeps its own busy time, and a new transfer starts when the earlier ones on that
// device are done. The clock stays at T throughout, so the deadlines show the queueing alone.
TEST_F(FileSession, TransfersQueueOnTheirOwnDevice) {
  load_game();
  const auto romfs = Fs::open_self_ncch(*system, 0);
  ASSERT_TRUE(romfs);
  const std::uint32_t host =
      fs().register_file("/big.bin", host_file("big.bin", std::vector<std::uint8_t>(0x200000, 7)));
  constexpr std::uint64_t T = 5'000'000;
  system->cpu.ticks = T;

  ASSERT_TRUE(read(host, 0, 0x100000));
  EXPECT_EQ(word(2), 0x100000u);
  // 0x100000 bytes take 582,778 + 94 * 1,048,576 = 99,148,922 ns, which is 26,583,001 ticks.
  EXPECT_EQ(thread().deadline, T + 26'583'001);
  wake();
  ASSERT_TRUE(read(*romfs, 0, 0x10));  // device 0: not behind the host read
  EXPECT_EQ(thread().deadline, T + 177'791);
  wake();
  ASSERT_TRUE(read(host, 0x100000, 0x100000));
  // Starts at the end of the first host read, so the deadline is twice 26,583,001 ticks after T.
  EXPECT_EQ(thread().deadline, T + 53'166'002);
  EXPECT_EQ(fs().busy_until, (std::array<std::uint64_t, 2>{T + 177'791, T + 53'166'002}));
}

TEST(StorageTiming, SlowAndFastTransfers) {
  // Slow transfers cost 582,778 ns plus 94 per byte but at least 663,124: 854 bytes come to
  // 663,054 and are raised to the minimum. Fast ones cost 50,000 ns plus 8 per byte.
  const struct {
    std::uint64_t bytes;
    bool fast;
    std::int64_t ns;
  } cases[] = {
      {0, false, 663'124}, {854, false, 663'124},       {0x100000, false, 99'148'922},
      {0, true, 50'000},   {0x100000, true, 8'438'608},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::transfer_ns(c.bytes, c.fast), c.ns) << c.bytes;
  // The product is far beyond 32 bits, so the sum must be done in 64.
  EXPECT_EQ(fs::transfer_ns(0xFFFFFFFF, false), 582'778 + 94 * std::int64_t{0xFFFFFFFF});
}

TEST_F(FileSession, AGuestSizedReadIsBoundedByTheFile) {
  const auto bytes = counting(0x30);
  const std::uint32_t host = fs().register_file("/small.bin", host_file("small.bin", bytes));
  const std::uint32_t memory = fs().register_file(
      "exefs:/.code", fs::MemoryFile{std::make_shared<const std::vector<std::uint8_t>>(bytes)});
  // One kind goes through the scratch buffer and the other is copied from its span; both must stop
  // after the 0x20 bytes left from offset 0x10.
  for (const std::uint32_t id : {host, memory}) {
    ASSERT_TRUE(read(id, 0x10, 0xFFFFFFFF));
    EXPECT_EQ(word(2), 0x20u);
    EXPECT_EQ(word(3), 0xFFFFFFFCu);  // (size << 4) | 0xC, in 32 bits
    EXPECT_EQ(guest(GUEST, 0x20), std::vector<std::uint8_t>(bytes.begin() + 0x10, bytes.end()));
    // A scratch buffer sized by the request instead of the file would show up here.
    EXPECT_LE(fs().read_buffer.capacity(), 0x400000u);
    wake();
  }
  // An offset near the top of 64 bits neither wraps nor reads.
  ASSERT_TRUE(read(host, 0xFFFFFFFFFFFFFFF0, 0x100));
  EXPECT_EQ(word(2), 0u);
}

TEST_F(FileSession, ReadsLargerThanOnePieceArriveWhole) {
  std::vector<std::uint8_t> bytes(0x280000);
  // Each block of 0x1000 bytes has its own value, repeating after 256 blocks, so a block copied to
  // the wrong place changes the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / 0x1000);
  const std::uint32_t host = fs().register_file("/big.bin", host_file("big.bin", bytes));
  ASSERT_TRUE(read(host, 0, 0x280000));
  EXPECT_EQ(word(2), 0x280000u);
  EXPECT_EQ(guest(GUEST, bytes.size()), bytes);
}

TEST_F(FileSession, WritesReachOnlyHostFiles) {
  const std::uint32_t host = fs().register_file("/save.bin", host_file("save.bin", counting(8)));
  const std::uint32_t romfs =
      fs().register_file("romfs:/", fs::ImageRegionFile{image_of(counting(0x10)), 0, 0x10});
  put_guest(GUEST, {0xA1, 0xA2, 0xA3});

  // Three bytes at offset 6 of an 8-byte file replace the last two and add one, so the file ends
  // up 9 bytes long. The descriptor 0x3A is (3 << 4) | 0xA.
  ASSERT_TRUE(file_request(host, {0x08030102, 6, 0, 3, 0, 0x3A, GUEST}));
  EXPECT_EQ(words(5), (std::vector<std::uint32_t>{0x08030082, 0, 3, 0x3A, GUEST}));
  EXPECT_EQ(text(counting(6)) + "\xA1\xA2\xA3", [&] {
    // The file is read back from the disk, so the check doesn't depend on the service's own reads.
    std::ifstream in(root / "save.bin", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());

  // A RomFS takes no bytes, yet the reply is success with a count of 0.
  ASSERT_TRUE(file_request(romfs, {0x08030102, 0, 0, 3, 0, 0x3A, GUEST}));
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x08030082, 0, 0}));
}

// The guest bytes a request would move must lie whole in mapped memory; otherwise it is refused
// with the invalid-pointer result before a byte moves (the file and the guest stay as they were).
TEST_F(FileSession, TransfersOutsideMappedMemoryAreRefusedWhole) {
  // The first address past the guest block, so END - 2 leaves room for two bytes of a four-byte
  // write. A 0x30-byte read fits exactly at END - 0x30 and runs 0x10 bytes over at END - 0x20.
  constexpr std::uint32_t END = GUEST + GUEST_SIZE;
  constexpr std::uint32_t INVALID_POINTER = 0xD8E007F6;
  const struct {
    std::uint16_t command;
    std::uint32_t size;
    std::uint32_t address;
    std::uint32_t result;
    std::uint32_t moved;
  } cases[] = {
      {0x0803, 3, GUEST, 0, 3},
      {0x0803, 0xFFFFFFFF, GUEST, INVALID_POINTER, 0},  // 4 GiB in one request
      {0x0803, 4, END - 2, INVALID_POINTER, 0},
      {0x0803, 4, 0xFFFFFFFE, INVALID_POINTER, 0},  // wraps past 2^32
      {0x0802, 0x40, END - 0x30, 0, 0x30},          // only the file's 0x30 bytes move
      {0x0802, 0x40, END - 0x20, INVALID_POINTER, 0},
      {0x0802, 0xFFFFFFFF, 0xFFFFFFF0, INVALID_POINTER, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << c.command << " " << c.size << " at " << c.address);
    // The host file is made anew for each case, since the successful write changes its first
    // bytes.
    const std::uint32_t id = fs().register_file("/data.bin", host_file("data.bin", counting(0x30)));
    put_guest(GUEST, {0xA1, 0xA2, 0xA3});
    // The last 0x30 bytes of the block are marked, so a refused read that copied even a part would
    // be seen.
    put_guest(END - 0x30, std::vector<std::uint8_t>(0x30, 0xEE));
    if (c.command == 0x0803) {
      ASSERT_TRUE(file_request(id, {0x08030102, 0, 0, c.size, 0, (c.size << 4) | 0xA, c.address}));
    } else {
      ASSERT_TRUE(read(id, 0, c.size, c.address));
    }
    EXPECT_EQ(word(1), c.result);
    // The count is compared on success alone, because a refusal replies with just a result.
    if (c.result == 0) {
      EXPECT_EQ(word(2), c.moved);
    }
    std::vector<std::uint8_t> want = counting(0x30);
    // The one write that succeeds replaces the first three bytes; in the other cases the file must
    // be unchanged.
    if (c.command == 0x0803 && c.result == 0) std::copy_n(guest(GUEST, 3).begin(), 3, want.begin());
    std::ifstream in(root / "data.bin", std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), want);
    const auto tail = guest(END - 0x30, 0x30);
    if (c.command == 0x0802 && c.result == 0) {
      EXPECT_EQ(tail, counting(0x30));
    } else {
      EXPECT_EQ(tail, std::vector<std::uint8_t>(0x30, 0xEE));
    }
    wake();
  }
}

TEST_F(FileSession, AFailedHostWriteSaysSo) {
  ServiceLogCapture log;
  const std::uint32_t id = fs().register_file("/save.bin", host_file("save.bin", {}));
  // The open entry keeps nothing but the path, so with the file gone the write fails at the host
  // and must not create it again.
  std::filesystem::remove(root / "save.bin");
  ASSERT_TRUE(file_request(id, {0x08030102, 0, 0, 4, 0, 0x4A, GUEST}));
  EXPECT_EQ(words(5),
            (std::vector<std::uint32_t>{0x08030082, fs::RESULT_FS_HOST_ERROR.raw, 0, 0x4A, GUEST}));
  // The host side logs the failure as well as returning it.
  EXPECT_NE(log.take().find("fs: writing"), std::string::npos);
}

TEST_F(FileSession, SizesAndTheSmallCommands) {
  const std::uint32_t host = fs().register_file("/save.bin", host_file("save.bin", counting(5)));
  ASSERT_TRUE(file_request(host, {0x08040000}));
  EXPECT_EQ(words(4), (std::vector<std::uint32_t>{0x080400C0, 0, 5, 0}));
  // The high word of 1 makes the size 0x100000010, which a 32-bit size would cut to 0x10. The
  // second call shows that SetSize also shrinks a file.
  ASSERT_TRUE(file_request(host, {0x08050080, 0x10, 1}));
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x08050040, 0}));
  EXPECT_EQ(std::filesystem::file_size(root / "save.bin"), 0x100000010u);
  ASSERT_TRUE(file_request(host, {0x08050080, 2, 0}));
  EXPECT_EQ(std::filesystem::file_size(root / "save.bin"), 2u);

  // Each request is sent as a bare header; the two getters answer with an extra zero word and the
  // others with the result alone.
  const struct {
    std::uint32_t header;
    std::vector<std::uint32_t> reply;
  } cases[] = {
      {0x08060000, {0x08060080, 0, 0}}, {0x08070040, {0x08070040, 0}},
      {0x08090000, {0x08090040, 0}},    {0x080A0040, {0x080A0040, 0}},
      {0x080B0000, {0x080B0080, 0, 0}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(file_request(host, {c.header}));
    EXPECT_EQ(words(static_cast<std::uint32_t>(c.reply.size())), c.reply) << std::hex << c.header;
  }
  EXPECT_FALSE(file_request(host, {0x08010000}));  // a directory's Read, not a file's
  // The first id after the known file commands goes unhandled.
  EXPECT_FALSE(file_request(host, {0x080D0000}));
}

TEST_F(FileSession, AFailedSetSizeAnswersTheHostError) {
  ServiceLogCapture log;
  const std::uint32_t id = fs().register_file("/save.bin", host_file("save.bin", {}));
  // Removing the file behind the open entry makes the resize fail, and the reply must carry that
  // error instead of success.
  std::filesystem::remove(root / "save.bin");
  ASSERT_TRUE(file_request(id, {0x08050080, 4, 0}));
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x08050040, fs::RESULT_FS_HOST_ERROR.raw}));
}

// A link is a second session with the same id, not a copy of the file. Closing through either one
// therefore leaves both without a file, which the rest of the test checks command by command.
TEST_F(FileSession, LinkSessionsShareTheEntryUntilClose) {
  const std::uint32_t id = fs().register_file(
      "exefs:/.code",
      fs::MemoryFile{std::make_shared<const std::vector<std::uint8_t>>(counting(9))});
  ASSERT_TRUE(file_request(id, {0x080C0000}));
  EXPECT_EQ(word(0), 0x080C0042u);
  EXPECT_EQ(word(1), 0u);
  EXPECT_EQ(word(2), 0x10u);
  // Word 3 of the reply holds the new session's handle.
  const auto object = system->kernel->resolve_handle(word(3));
  ASSERT_TRUE(object);
  const auto* session =
      std::get_if<kernel::ClientSession>(&system->kernel->objects.get(*object)->data);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->port_name, "FSFile");
  EXPECT_EQ(session->session_id, id);

  // Through the dispatcher, by session: the link's GetSize, then Close on it.
  request({0x08040000});
  dispatch(*system, SessionTarget{"FSFile", id});
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x080400C0, 0, 9}));
  request({0x08080000});
  dispatch(*system, SessionTarget{"FSFile", id});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x08080040, 0}));
  EXPECT_FALSE(fs().files.contains(id));

  // The command line is logged at trace level, so the filter is opened for one request and set
  // back before the output is checked.
  log::set_filter("info,velmor_core::services::fs=trace");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(file_request(id, {0x08040000}));
  const std::string trace = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  // With no entry left the size is 0 in both words, and the result is still success.
  EXPECT_EQ(words(4), (std::vector<std::uint32_t>{0x080400C0, 0, 0, 0}));
  EXPECT_NE(trace.find(fmt::format("fs: file {} ('<closed>') command 0x0804", id)),
            std::string::npos)
      << trace;

  // A closed id reads and writes nothing, and its reads are timed on device 0.
  ASSERT_TRUE(read(id, 0, 0x10));
  EXPECT_EQ(word(2), 0u);
  EXPECT_GT(fs().busy_until[0], 0u);
  wake();
  ASSERT_TRUE(file_request(id, {0x08030102, 0, 0, 3, 0, 0x3A, GUEST}));
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x08030082, 0, 0}));
  // Closing again succeeds, as erasing a missing id does nothing.
  ASSERT_TRUE(file_request(id, {0x08080000}));
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x08080040, 0}));
}

}  // namespace
}  // namespace velmor::core::services

namespace velmor::core::services {
namespace {

// Run once more by CTest with VELMOR_FAST_FS set to "1" and to "0".
TEST_F(FileSession, TheSwitchPicksTheTiming) {
  // 0x1000 bytes are enough to lift the slow time above its minimum: 582,778 + 94 * 4,096 =
  // 967,802 ns, against 82,768 ns when fast.
  const std::uint32_t id =
      fs().register_file("romfs:/", fs::ImageRegionFile{image_of(counting(0x1000)), 0, 0x1000});
  ASSERT_TRUE(read(id, 0, 0x1000));
  // The expectation follows the environment, so the same test holds in each of the runs.
  const bool fast = base::env_zero_off("VELMOR_FAST_FS");
  EXPECT_EQ(fs::fast_storage(), fast);
  // No start time is added, so the comparison relies on the tick counter being 0 when the read is
  // made.
  EXPECT_EQ(thread().deadline, fast ? kernel::ns_to_ticks(50'000 + 8 * 0x1000)
                                    : kernel::ns_to_ticks(582'778 + 94 * 0x1000));
}

}  // namespace
}  // namespace velmor::core::services
