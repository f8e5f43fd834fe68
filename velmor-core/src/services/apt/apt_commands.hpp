// The applet commands that take more than a line, shared between the handler and their files.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/command_buffer.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

inline log::Logger& apt_log() {
  static auto& logger = log::logger("velmor_core::services::apt");
  return logger;
}

// Static buffer 0 of the calling thread (of TLS 0 when no thread runs): where replies put data.
[[nodiscard]] StaticBuffer reply_buffer(System& system);

// The reply's words from word 0, as the table gives them.
void write_reply(CommandBuffer buffer, std::initializer_list<std::uint32_t> words);

// Commands 13 (take) and 14 (glance).
void receive_parameter(System& system, CommandBuffer buffer, std::uint16_t id, bool take);
// Command 12.
void send_parameter(System& system, CommandBuffer buffer);
// Command 30.
void start_library_applet(System& system, CommandBuffer buffer);
// Command 9's answer for an applet ID.
[[nodiscard]] std::uint32_t registered_flag(const System& system, std::uint32_t applet);
// Command 68.
void shared_font_request(System& system, CommandBuffer buffer);

}  // namespace velmor::core::services
