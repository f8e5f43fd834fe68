// Text forms of result words.
#include "velmor-core/src/kernel/result_code.hpp"

#include <fmt/format.h>

namespace velmor::core::kernel {

std::string debug_string(ResultCode code) {
  // The word is padded to eight digits, so 0x09401BFE keeps its leading zero, while the fields
  // print in decimal.
  return fmt::format("ResultCode(0x{:08X} level={} summary={} module={} desc={})", code.raw,
                     code.level(), code.summary(), code.module(), code.description());
}

std::string display_string(ResultCode code) {
  return fmt::format("0x{:08X}", code.raw);
}

std::string debug_string(const GuestStatus& status, bool pretty) {
  // A success holds no error, and reading error() from it would be undefined, so this case must
  // return first.
  if (status) return pretty ? "Ok(\n    (),\n)" : "Ok(())";
  const std::string inner = debug_string(status.error());
  return pretty ? fmt::format("Err(\n    {},\n)", inner) : fmt::format("Err({})", inner);
}

}  // namespace velmor::core::kernel
