// The JSON texts of the presence frames.
#include "velmor/src/discord/presence_json.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <span>

#include "velmor-base/src/text.hpp"

namespace velmor::discord {

std::string escape_json_text(std::string_view text) {
  // Decoded before escaping, so that invalid bytes become replacement characters and the result is
  // valid UTF-8.
  const std::string decoded =
      base::utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::string out;
  // Room for the text without escapes; each escaped character adds a byte and may make the string
  // grow.
  out.reserve(decoded.size());
  for (const char c : decoded) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      // The cast matters where char is signed: a byte such as 0xC3 would be negative, fail the
      // comparison and be lost.
      default:
        // Bytes of multi-byte characters are all 0x80 and above, so they are copied.
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
        break;
    }
  }
  return out;
}

std::string activity_json(const std::optional<app::seams::Activity>& activity,
                          std::string_view release_page) {
  // A bare null, not an empty object: set_activity_json places it as the value of "activity".
  if (!activity) return "null";
  // Details are written even when empty, so each optional part after them can begin with its own
  // comma. Doubled braces are fmt's way to write one brace.
  std::string json = fmt::format("{{\"details\":\"{}\"", escape_json_text(activity->details));
  if (activity->state && !activity->state->empty()) {
    json += fmt::format(",\"state\":\"{}\"", escape_json_text(*activity->state));
  }
  json += fmt::format(",\"timestamps\":{{\"start\":{}}}", activity->start);
  if (!release_page.empty()) {
    json += fmt::format(",\"buttons\":[{{\"label\":\"View on GitHub\",\"url\":\"{}\"}}]",
                        escape_json_text(release_page));
  }
  json += '}';
  return json;
}

std::string handshake_json(std::string_view application_id) {
  return fmt::format("{{\"v\":1,\"client_id\":\"{}\"}}", escape_json_text(application_id));
}

std::string set_activity_json(std::uint32_t pid,
                              const std::optional<app::seams::Activity>& activity,
                              std::string_view release_page) {
  // The activity goes in unescaped because it is JSON already. The pid is a number in the
  // arguments and a quoted string as the nonce, so the nonce is the same for each command of a
  // process.
  return fmt::format(
      "{{\"cmd\":\"SET_ACTIVITY\",\"args\":{{\"pid\":{},\"activity\":{}}},\"nonce\":\"{}\"}}", pid,
      activity_json(activity, release_page), pid);
}

}  // namespace velmor::discord
