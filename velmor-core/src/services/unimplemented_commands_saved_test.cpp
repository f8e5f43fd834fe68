// Tests of the saved record of commands the dispatcher answered itself: its bytes, its
// refusals, a pair given twice, and a restored record that keeps the dispatcher quiet.
#include "velmor-core/src/services/unimplemented_commands_saved.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Buffer = std::vector<std::uint8_t>;
using base::WireError;
using base::WireReader;
using base::WireWriter;

Buffer logged_bytes(const UnimplementedCommands& record) {
  WireWriter w;
  write_logged_requests(w, record);
  return w.take();
}

TEST(LoggedRequestsSaved, RecordsHaveTheirBytesAndReadBack) {
  const struct {
    const char* what;
    UnimplementedCommands record;
    Buffer bytes;
  } cases[] = {
      {"empty", {}, {0x00}},
      {"one pair", {{{"ac:u", 0x0001}, 3}}, {0x01, 0x04, 'a', 'c', ':', 'u', 0x01, 0x03}},
      {"widest command and count",
       {{{"x", 0xFFFF}, 0xFFFFFFFF}},
       {0x01, 0x01, 'x', 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      // By name first, a name before a longer one it begins, then by command.
      {"key order",
       {{{"ab", 2}, 1}, {{"a", 9}, 1}, {{"a", 1}, 2}},
       {0x03, 0x01, 'a', 0x01, 0x02, 0x01, 'a', 0x09, 0x01, 0x02, 'a', 'b', 0x02, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(logged_bytes(c.record), c.bytes);
    WireReader r(c.bytes);
    const auto back = read_logged_requests(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.record);
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(LoggedRequestsSaved, AnyEntryOrderReadsAndAPairGivenTwiceKeepsItsLaterCount) {
  const Buffer input = {0x03, 0x02, 'b',  'b', 0x05, 0x07, 0x01, 'a',
                        0x04, 0x01, 0x02, 'b', 'b',  0x05, 0x09};
  WireReader r(input);
  const auto back = read_logged_requests(r);
  ASSERT_TRUE(back);
  const UnimplementedCommands expected = {{{"a", 4}, 1}, {{"bb", 5}, 9}};
  EXPECT_EQ(*back, expected);
  // Written again it comes out in key order.
  EXPECT_EQ(logged_bytes(*back), (Buffer{0x02, 0x01, 'a', 0x04, 0x01, 0x02, 'b', 'b', 0x05, 0x09}));
}

TEST(LoggedRequestsSaved, DamagedInputIsRefused) {
  const struct {
    const char* what;
    Buffer bytes;
    WireError error;
  } cases[] = {
      {"nothing", {}, WireError::end_of_input},
      {"ends inside an entry", {0x01, 0x01, 'a', 0x01}, WireError::end_of_input},
      {"ends inside the name", {0x01, 0x04, 'a', 'c'}, WireError::end_of_input},
      {"command's third byte above 3",
       {0x01, 0x01, 'a', 0xFF, 0xFF, 0x04, 0x01},
       WireError::bad_varint},
      {"count's fifth byte above 15",
       {0x01, 0x01, 'a', 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x10},
       WireError::bad_varint},
      {"entry count of eleven bytes",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       WireError::bad_varint},
      {"name not UTF-8", {0x01, 0x02, 0xC3, 0x28, 0x01, 0x01}, WireError::bad_utf8},
      // 2^40 entries with one present: the map reserves nothing and runs out of input.
      {"huge count",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0x01, 'a', 0x01, 0x01},
       WireError::end_of_input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WireReader r(c.bytes);
    const auto back = read_logged_requests(r);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), c.error);
  }
}

class LoggedRequestsDispatch : public ServiceFixture {};

TEST_F(LoggedRequestsDispatch, ALoadedRecordKeepsAPairFromWarningAgain) {
  const Buffer bytes = logged_bytes({{{"ac:u", 0x0001}, 1}});
  WireReader r(bytes);
  auto loaded = read_logged_requests(r);
  ASSERT_TRUE(loaded);
  system->service_states.unimplemented_commands = std::move(*loaded);
  ServiceLogCapture capture;
  send("ac:u", {0x00010000});
  // Answered all the same, as a network port without a network.
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00010040, 0xC8809C0C}));
  send("ac:u", {0x00020000});
  const std::string text = capture.take();
  EXPECT_EQ(occurrences(text, "ac:u command 0x0001"), 0u) << text;
  // A pair the record did not hold still warns.
  EXPECT_EQ(occurrences(text, "ac:u command 0x0002"), 1u) << text;
  EXPECT_EQ(system->service_states.unimplemented_commands.at({"ac:u", 1}), 2u);
}

}  // namespace
}  // namespace velmor::core::services
