// err:f: the logged lines of a report by type, the message read from the buffer, and the
// fatal-error list.
#include "velmor-core/src/services/err/err_f.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

// Sends reports through dispatch and checks what comes out: the reply words, the captured log text
// and the System's fatal-error list. The helper builds a text report, captures the log around the
// dispatch and hands it back, so a test can search it. The exception test builds its own request,
// because there the words from 5 on hold registers.
class ErrFTest : public ServiceFixture {
 protected:
  // A report of the type with revisions 2.300, result 0xD900458B, pc 0x00123456; the message
  // bytes from word 5.
  std::string report(std::uint32_t type, const std::string& message) {
    // For type 9 word 1 becomes 0x012C0209. The 300 does not fit in 8 bits, so the test fails if
    // the upper half is cut to a byte.
    request({0x00010800, type | (2 << 8) | (300u << 16), 0xD900458B, 0x00123456, 0x22});
    // Clears the whole message area first, so a shorter message ends at a zero byte and nothing of
    // an earlier one shows.
    for (std::uint32_t i = 5; i <= 28; ++i) buffer().write(i, 0);
    system->memory->write_bytes(
        buffer().address() + 20,
        std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    ServiceLogCapture capture;
    dispatch(*system, SessionTarget{"err:f", 0});
    // The reply covers words 0 and 1. Word 2 still holds the request's result, which shows that
    // nothing past them was written.
    EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x00010040, 0, 0xD900458B}));
    return capture.take();
  }
};

TEST_F(ErrFTest, AReportLogsItsLinesInOrderAndJoinsTheList) {
  // 0xFF is not valid UTF-8 and is logged as U+FFFD, the bytes EF BF BD. The outer blanks and the
  // newline are trimmed, the inner blanks stay.
  const std::string log = report(9, "  out of \xFF memory \n");
  const std::vector<std::string> lines = {"=== the title reported a fatal error ===",
                                          "  type    unknown (9)",
                                          "  result  0xD900458B",
                                          "  pc      0x00123456",
                                          "  process 0x00000022",
                                          "  rev     2.300",
                                          "  message \"out of \xEF\xBF\xBD memory\""};
  std::size_t at = 0;
  for (const std::string& line : lines) {
    // Searching from the end of the previous match makes the order count: a line logged too early
    // is not found.
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found + line.size();
  }
  EXPECT_EQ(system->fatal_errors,
            (std::vector<std::string>{"unknown error 0xD900458B at pc 0x00123456"}));
}

TEST_F(ErrFTest, AResultFailureWithoutMessageLogsNoMessageLine) {
  const std::string log = report(4, "");
  EXPECT_NE(log.find("  type    result failure (4)"), std::string::npos);
  EXPECT_EQ(log.find("message"), std::string::npos);
  (void)report(4, " \t ");
  // Equal reports are not merged, so both stay in the list.
  EXPECT_EQ(system->fatal_errors,
            (std::vector<std::string>{"result failure error 0xD900458B at pc 0x00123456",
                                      "result failure error 0xD900458B at pc 0x00123456"}));
}

TEST_F(ErrFTest, AnExceptionLogsItsRegistersAndNoMessage) {
  request({0x00010800, 3, 0xD900458B, 0x00123456, 0x22, 0x101, 0xDEADBEEF});
  // Different values per register tie r0 to word 7 and r7 to word 14.
  for (std::uint32_t r = 0; r < 8; ++r) buffer().write(7 + r, 0x100 + r);
  ServiceLogCapture capture;
  dispatch(*system, SessionTarget{"err:f", 0});
  const std::string log = capture.take();
  EXPECT_NE(log.find("  type    CPU exception (3)"), std::string::npos);
  EXPECT_NE(log.find("  exception type 1, fault 0xDEADBEEF"), std::string::npos);
  EXPECT_NE(log.find("  r0 = 0x00000100"), std::string::npos);
  EXPECT_NE(log.find("  r7 = 0x00000107"), std::string::npos);
  EXPECT_EQ(log.find("message"), std::string::npos);
  EXPECT_EQ(system->fatal_errors.back(), "CPU exception error 0xD900458B at pc 0x00123456");
}

TEST_F(ErrFTest, TypeNamesAndTheOtherCommands) {
  const std::vector<std::string> names = {"generic",       "corrupted",      "card removed",
                                          "CPU exception", "result failure", "logged",
                                          "unknown"};
  // Index 6 is the first past the table.
  for (std::uint32_t t = 0; t < names.size(); ++t) EXPECT_EQ(fatal_error_type_name(t), names[t]);
  EXPECT_EQ(fatal_error_type_name(255), "unknown");
  send("err:f", {0x00020042});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00020040, 0}));
  // The handler declines ID 3, so this success reply comes from the dispatch around it.
  send("err:f", {0x00030000});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00030040, 0}));
  EXPECT_TRUE(system->fatal_errors.empty());
}

}  // namespace
}  // namespace velmor::core::services
