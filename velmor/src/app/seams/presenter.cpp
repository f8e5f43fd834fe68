// Presenter names.
#include "velmor/src/app/seams/presenter.hpp"

#include <string>

namespace velmor::app::seams {

std::optional<RendererChoice> parse_presenter_name(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only A to Z are folded, whatever the locale: 'V' is 86 - 65 + 97 = 118, 'v'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "software" || lower == "none" || lower == "null") return RendererChoice::software;
  if (lower == "gl" || lower == "opengl") return RendererChoice::opengl;
  if (lower == "vk" || lower == "vulkan") return RendererChoice::vulkan;
  // An unknown or empty name gives no choice, so the caller decides what follows.
  return std::nullopt;
}

}  // namespace velmor::app::seams
