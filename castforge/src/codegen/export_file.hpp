// "entries.c": per image its entry table, stale flags and starts, and the code-origin tables
// (the pieces of guest code each function was made from, with their hashes); then the exported
// interface version, generation, module table and origins table.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "castforge/src/discover/discovery.hpp"
#include "castforge/src/image/code_image.hpp"
#include "castforge/src/overrides/override_entry.hpp"

namespace castforge::codegen {

// A function that got C code of its own, with the block starts its dispatch switch was written
// with; its function index is its place in the image's list.
struct EmittedFunction {
  std::uint32_t start = 0;
  std::string name;
  const discover::DiscoveredFunction* function = nullptr;
  std::set<std::uint32_t> blocks;
};

struct ImageExport {
  std::string_view prefix;       // "" for the executable, "m001_" for module 1
  std::string_view header_name;  // "functions.h", "m001_functions.h"
  std::string_view module_name;  // empty for the executable
  bool is_module = false;
  const image::CodeImage& image;
  std::span<const EmittedFunction> functions;  // ascending by start
  std::span<const overrides::OverrideEntry* const> overrides;
};

class ExportWriter {
 public:
  ExportWriter();

  // The image's part; images come in image order, the executable first.
  void add_image(const ImageExport& image);

  // The whole text with the closing exports.
  [[nodiscard]] std::string finish() const;

 private:
  std::string text_;
  std::string module_rows_;
  std::string origin_rows_;
  std::uint32_t images_ = 0;
};

}  // namespace castforge::codegen
