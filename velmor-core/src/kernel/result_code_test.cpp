/*
 * Pins down how a result word splits into its fields and how it is printed. The first test
 * compares the accessors with a table of hand-written values. The second fixes the exact text of
 * the display, debug and status forms, including through fmt, so a change in spacing or padding
 * shows up here.
 */
#include "velmor-core/src/kernel/result_code.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-core/src/kernel/result_code_format.hpp"

namespace velmor::core::kernel {
namespace {

TEST(ResultCode, FieldsOfTheKernelCodes) {
  // word, level, summary, module, description
  const std::tuple<ResultCode, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> cases[] =
      {
          {RESULT_NOT_IMPLEMENTED, 27, 6, 0, 1023}, {RESULT_INVALID_HANDLE, 27, 7, 1, 1015},
          {RESULT_OUT_OF_RANGE, 27, 7, 1, 5},       {RESULT_TIMEOUT, 1, 10, 6, 1022},
          {RESULT_OUT_OF_MEMORY, 27, 3, 1, 1011},   {RESULT_NOT_MAPPED, 28, 7, 6, 1013},
          {RESULT_MISALIGNED_SIZE, 28, 7, 6, 1010}, {RESULT_INVALID_SIZE, 27, 7, 1, 1004},
      };
  // For example 0xE0E01BF5 gives 0xE0E01BF5 >> 27 = 28, then 7 from the six bits at 21, 6 from the
  // eight bits at 10, and 0x3F5 = 1013 from the low ten.
  for (const auto& [code, level, summary, module, description] : cases) {
    // Names the word in a failure message, since the rows share the same expectations.
    SCOPED_TRACE(display_string(code));
    EXPECT_EQ(code.level(), level);
    EXPECT_EQ(code.summary(), summary);
    EXPECT_EQ(code.module(), module);
    EXPECT_EQ(code.description(), description);
    EXPECT_FALSE(code.is_success());
  }
  EXPECT_TRUE(RESULT_SUCCESS.is_success());
}

TEST(ResultCode, TextForms) {
  EXPECT_EQ(debug_string(RESULT_TIMEOUT),
            "ResultCode(0x09401BFE level=1 summary=10 module=6 desc=1022)");
  EXPECT_EQ(display_string(RESULT_TIMEOUT), "0x09401BFE");
  EXPECT_EQ(display_string(RESULT_SUCCESS), "0x00000000");
  EXPECT_EQ(debug_string(RESULT_INVALID_HANDLE),
            "ResultCode(0xD8E007F7 level=27 summary=7 module=1 desc=1015)");
  // In messages: "{}" is the display form, base::debug the debug form.
  EXPECT_EQ(fmt::format("{}", RESULT_TIMEOUT), "0x09401BFE");
  EXPECT_EQ(fmt::format("{}", base::debug(RESULT_TIMEOUT)), debug_string(RESULT_TIMEOUT));
  // A default-constructed GuestStatus holds the success state.
  EXPECT_EQ(debug_string(GuestStatus{}), "Ok(())");
  EXPECT_EQ(debug_string(GuestStatus{std::unexpected(RESULT_TIMEOUT)}),
            "Err(ResultCode(0x09401BFE level=1 summary=10 module=6 desc=1022))");
  EXPECT_EQ(debug_string(GuestStatus{std::unexpected(RESULT_TIMEOUT)}, true),
            "Err(\n    ResultCode(0x09401BFE level=1 summary=10 module=6 desc=1022),\n)");
}

}  // namespace
}  // namespace velmor::core::kernel
