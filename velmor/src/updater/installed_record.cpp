// installed.json: what the last installation put in place, read back by the release check.
#include <fmt/format.h>

#include <span>
#include <system_error>

#include "velmor-base/src/files.hpp"
#include "velmor/src/updater/install.hpp"

namespace velmor::updater {
namespace {

// As JSON requires: quotation mark, reverse solidus and control characters escaped, the rest
// kept as it is.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string installed_record_text(const UpdateOffer& offer) {
  std::string text = "{\n  \"tag\": ";
  append_json_string(text, offer.tag);
  text += ",\n  \"asset_updated_at\": ";
  append_json_string(text, offer.asset_updated_at);
  text += "\n}";
  return text;
}

void write_installed_record(const std::filesystem::path& data_dir, const UpdateOffer& offer) {
  const std::filesystem::path folder = data_dir / "updates";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string text = installed_record_text(offer);
  (void)base::write_file_replacing(
      folder / "installed.json",
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace velmor::updater
