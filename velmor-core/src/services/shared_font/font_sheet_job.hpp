// The high-resolution drawing of one glyph sheet: the picture source the font-sheet registry
// holds for a sheet's hash, and the font bytes it draws from.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "velmor-gpu/src/pack/replacement_texture.hpp"

namespace velmor::core::services::shared_font {

// The font files the sheets are drawn from, shared by the font and every job.
struct FontSheetRenderer {
  std::vector<std::uint8_t> primary;
  std::vector<std::vector<std::uint8_t>> fallbacks;
};

struct FontSheetEntry {
  std::uint16_t cell = 0;  // 0-99 within the sheet
  std::uint16_t code = 0;
  std::uint16_t left = 0;  // the glyph's left byte, zero-extended
};

class FontSheetJob final : public gpu::pack::PictureSource {
 public:
  FontSheetJob(std::vector<FontSheetEntry> entries,
               std::shared_ptr<const FontSheetRenderer> renderer)
      : entries_(std::move(entries)), renderer_(std::move(renderer)) {}

  [[nodiscard]] const std::vector<FontSheetEntry>& entries() const { return entries_; }
  [[nodiscard]] const std::shared_ptr<const FontSheetRenderer>& renderer() const {
    return renderer_;
  }

  // The sheet at four times its size: 1024 x 1024 RGBA with the glyphs' coverage in alpha.
  // Several may run at a time, on any thread.
  [[nodiscard]] base::Result<gpu::pack::RgbaPicture, std::string> run() const;

  [[nodiscard]] base::Result<gpu::pack::RgbaPicture, std::string> make_picture() override;

 private:
  std::vector<FontSheetEntry> entries_;
  std::shared_ptr<const FontSheetRenderer> renderer_;
};

}  // namespace velmor::core::services::shared_font
