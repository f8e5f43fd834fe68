/*
 * Turns a GLSL 450 shader text into GLSL 330 core in one pass over its lines. A line is trimmed
 * for matching, then dropped as a comment, exchanged through a table of exact lines, turned into
 * the start or end of the block's struct, or copied with its sampler pairs reduced to one name.
 * The matching is purely textual, so a declaration spaced differently from the table passes
 * through unchanged.
 */
#include "velmor-present/src/gl_port.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace velmor::present {
namespace {

std::string_view trimmed(std::string_view line) {
  constexpr std::string_view SPACE = " \t\r\n\f\v";
  const auto first = line.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(SPACE) - first + 1);
}

void replace_all(std::string& line, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` cannot loop.
  for (auto at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size())) {
    line.replace(at, from.size(), to);
  }
}

// The lines rewritten whole; an empty output drops the line.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> REWRITES = {{
    {"#version 450", "#version 330 core"},
    {"layout(location = 0) in vec2 uv;", "in vec2 uv;"},
    {"layout(location = 0) out vec4 colour;", "out vec4 colour;"},
    {"layout(set = 0, binding = 0) uniform texture2D top_screen;", "uniform sampler2D top_screen;"},
    {"layout(set = 0, binding = 1) uniform texture2D bot_screen;", "uniform sampler2D bot_screen;"},
    {"layout(set = 0, binding = 2) uniform sampler screen_sampler;", ""},
}};

}  // namespace

std::string gl_port_screen_shader(std::string_view text, std::string_view block) {
  const std::string block_open = fmt::format("layout(push_constant) uniform {} {{", block);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a line feed `end` is npos, and npos + 1 would wrap to 0 and take the same text again
    // for ever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Removed before the copy below, so kept lines end in a bare line feed too.
    if (line.ends_with('\r')) line.remove_suffix(1);

    const std::string_view t = trimmed(line);
    if (t.starts_with("//")) continue;
    bool rewritten = false;
    for (const auto& [from, to] : REWRITES) {
      if (t != from) continue;
      if (!to.empty()) fmt::format_to(std::back_inserter(out), "{}\n", to);
      rewritten = true;
      break;
    }
    if (rewritten) continue;
    if (t == block_open) {
      fmt::format_to(std::back_inserter(out), "struct {} {{\n", block);
    } else if (t == "} crop;") {
      // A struct only declares a type, so its closing line must also declare the uniform that the
      // shader reads as `crop`.
      fmt::format_to(std::back_inserter(out), "}};\nuniform {} crop;\n", block);
    } else {
      std::string kept(line);
      replace_all(kept, "sampler2D(top_screen, screen_sampler)", "top_screen");
      replace_all(kept, "sampler2D(bot_screen, screen_sampler)", "bot_screen");
      out += kept;
      out += '\n';
    }
  }
  return out;
}

}  // namespace velmor::present
