// The fatal-error report: its lines in a fixed order at error level, then one summary line
// in the fatal-error list (also when logging is off).
#include "velmor-core/src/services/err/err_f.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// Answers two commands chosen by the ID in the request header. One turns the request's words into
// log lines and a summary string, the other just replies with success. The low byte of word 1
// decides whether the words from 5 on are read as an exception record or as text. Any other ID
// returns false with the buffer unchanged, so the caller has to reply.
constexpr std::uint16_t THROW = 1;
constexpr std::uint16_t SET_USER_STRING = 2;

// Equals the index of "CPU exception" in NAMES below, so the two must change together.
constexpr std::uint32_t TYPE_CPU_EXCEPTION = 3;
// Words 5-28 hold the message of every type but the exception.
constexpr std::uint32_t MESSAGE_OFFSET = 20;
constexpr std::size_t MESSAGE_SIZE = 96;

log::Logger& err_log() {
  static log::Logger& logger = log::logger("velmor_core::services::err");
  return logger;
}

void log_exception(CommandBuffer buffer) {
  // The type is the low byte of word 5: 0x101 logs as type 1. The registers follow the fault word,
  // r0 in word 7 to r7 in word 14.
  err_log().error("  exception type {}, fault 0x{:08X}", buffer.read(5) & 0xFF, buffer.read(6));
  for (std::uint32_t r = 0; r < 8; ++r) err_log().error("  r{} = 0x{:08X}", r, buffer.read(7 + r));
}

void log_message(CommandBuffer buffer) {
  std::array<std::uint8_t, MESSAGE_SIZE> bytes{};
  buffer.memory().read_bytes(buffer.address() + MESSAGE_OFFSET, bytes);
  // Without a zero byte this is the end of the array, and all 96 bytes count as text.
  const auto end = std::ranges::find(bytes, std::uint8_t{0});
  const std::string text =
      base::utf8_lossy(std::span(bytes).first(static_cast<std::size_t>(end - bytes.begin())));
  const std::string_view message = base::trim_whitespace(text);
  if (!message.empty()) err_log().error("  message \"{}\"", message);
}

void report(System& system, CommandBuffer buffer) {
  const std::uint32_t word1 = buffer.read(1);
  const std::uint32_t type = word1 & 0xFF;
  const std::string_view name = fatal_error_type_name(type);
  const std::uint32_t result = buffer.read(2);
  const std::uint32_t pc = buffer.read(3);
  err_log().error("=== the title reported a fatal error ===");
  err_log().error("  type    {} ({})", name, type);
  err_log().error("  result  0x{:08X}", result);
  err_log().error("  pc      0x{:08X}", pc);
  err_log().error("  process 0x{:08X}", buffer.read(4));
  // The revision shares word 1 with the type: 0x012C0209 is type 9, revision 2.300.
  err_log().error("  rev     {}.{}", (word1 >> 8) & 0xFF, word1 >> 16);
  if (type == TYPE_CPU_EXCEPTION) {
    log_exception(buffer);
  } else {
    log_message(buffer);
  }
  system.fatal_errors.push_back(fmt::format("{} error 0x{:08X} at pc 0x{:08X}", name, result, pc));
}

}  // namespace

std::string_view fatal_error_type_name(std::uint32_t type) {
  static constexpr std::array<std::string_view, 6> NAMES = {
      "generic", "corrupted", "card removed", "CPU exception", "result failure", "logged"};
  return type < NAMES.size() ? NAMES[type] : "unknown";
}

bool ErrF::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  switch (id) {
    case THROW:
      // Must run before the reply, which overwrites word 1 with the result code.
      report(system, buffer);
      buffer.reply_words(id, {});
      return true;
    case SET_USER_STRING:
      buffer.reply_words(id, {});
      return true;
    default:
      return false;
  }
}

}  // namespace velmor::core::services
