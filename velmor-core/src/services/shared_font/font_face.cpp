// Font faces and glyph rasterisation over FreeType.
#include "velmor-core/src/services/shared_font/font_face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace velmor::core::services::shared_font {
namespace {

// FreeType's own error texts, from its error list (its library is built without them).
std::string error_text(FT_Error error_code) {
#undef FTERRORS_H_
// FreeType's error header expands its list through these three macros: the start opens a switch,
// each entry becomes a case returning its text, and the end closes it. A code not in the list
// falls through to the numeric text below.
#define FT_ERROR_START_LIST switch (error_code) {
#define FT_ERRORDEF(e, v, s) \
  case v:                    \
    return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
  return fmt::format("font error 0x{:02X}", error_code);
}

// Rectangles that do not meet give an empty one, never a negative size: [0, 4) and [6, 9) give x0
// = 6 and x1 = 4, and x1 is then raised to 6. The buffer size in rasterise relies on this.
PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
              std::min(a.y1, b.y1)};
  if (r.x1 < r.x0) r.x1 = r.x0;
  if (r.y1 < r.y0) r.y1 = r.y0;
  return r;
}

// Pixel coordinates far outside any cell: an outline out there is cut, not rasterised.
constexpr float COORDINATE_LIMIT = 1 << 20;

// Clamps before the cast, because converting a float beyond the range of int is undefined.
int clamped_floor(float v) {
  return static_cast<int>(std::clamp(std::floor(v), -COORDINATE_LIMIT, COORDINATE_LIMIT));
}
int clamped_ceil(float v) {
  return static_cast<int>(std::clamp(std::ceil(v), -COORDINATE_LIMIT, COORDINATE_LIMIT));
}

}  // namespace

FontLibrary::FontLibrary() {
  FT_Library library = nullptr;
  base::check(FT_Init_FreeType(&library) == 0, "the font engine could not start");
  library_ = library;
}

// FreeType also frees the faces still open in the library, so each FontFace must be gone before
// its library is.
FontLibrary::~FontLibrary() {
  FT_Done_FreeType(library_);
}

base::Result<FontFace, std::string> FontFace::open(FontLibrary& library,
                                                   std::span<const std::uint8_t> bytes, int index) {
  FT_Face face = nullptr;
  const FT_Error error = FT_New_Memory_Face(library.get(), bytes.data(),
                                            static_cast<FT_Long>(bytes.size()), index, &face);
  if (error != 0) return std::unexpected(error_text(error));
  // The new object takes over the face and releases it in its destructor.
  return FontFace(library.get(), face);
}

// Leaves the other object without a face, so that only one of the two releases it.
FontFace::FontFace(FontFace&& other) noexcept
    : library_(other.library_), face_(std::exchange(other.face_, nullptr)) {}

FontFace& FontFace::operator=(FontFace&& other) noexcept {
  if (this != &other) {
    // The face held so far is released first, or it would stay open until the library closes.
    if (face_ != nullptr) FT_Done_Face(face_);
    library_ = other.library_;
    face_ = std::exchange(other.face_, nullptr);
  }
  return *this;
}

FontFace::~FontFace() {
  if (face_ != nullptr) FT_Done_Face(face_);
}

std::uint32_t FontFace::glyph_index(char32_t code) const {
  return FT_Get_Char_Index(face_, code);
}

int FontFace::units_per_em() const {
  return face_->units_per_EM;
}
int FontFace::ascender() const {
  return face_->ascender;
}
int FontFace::descender() const {
  return face_->descender;
}

int FontFace::advance(std::uint32_t glyph) const {
  FT_Fixed advance = 0;
  // Without scaling, the advance comes in whole font units, which the callers multiply by their
  // own scale.
  if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return 0;
  return static_cast<int>(advance);
}

// Works in two passes: the first places the points as floats to find the bounds for `keep`, the
// second rewrites them relative to the part it picked and rasterises that.
std::optional<GlyphRaster> FontFace::rasterise(
    std::uint32_t glyph, float scale, float pen_x, float pen_y,
    const std::function<PixelRect(const PixelRect& bounds)>& keep) {
  if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
    return std::nullopt;
  }
  const FT_GlyphSlot slot = face_->glyph;
  FT_Outline& outline = slot->outline;
  // A space typically ends here. Past this line there is at least one point, so the infinities
  // below are always replaced.
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || outline.n_points <= 0) return std::nullopt;

  // A view of the glyph slot's own points: writing through it later changes the very outline that
  // is rasterised.
  const auto points = std::span(outline.points, static_cast<std::size_t>(outline.n_points));
  std::vector<float> xs(points.size());
  std::vector<float> ys(points.size());
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = min_x;
  float max_x = -min_x;
  float max_y = -min_x;
  for (std::size_t i = 0; i < points.size(); ++i) {
    xs[i] = static_cast<float>(points[i].x) * scale + pen_x;
    ys[i] = pen_y - static_cast<float>(points[i].y) * scale;
    // Curve control points count too, so the bounds can be wider than the visible shape but do not
    // cut it.
    min_x = std::min(min_x, xs[i]);
    max_x = std::max(max_x, xs[i]);
    min_y = std::min(min_y, ys[i]);
    max_y = std::max(max_y, ys[i]);
  }

  GlyphRaster raster;
  raster.bounds = {clamped_floor(min_x), clamped_floor(min_y), clamped_ceil(max_x),
                   clamped_ceil(max_y)};
  // `keep` may answer with a whole cell; the intersection limits the buffer to pixels the outline
  // can reach.
  raster.drawn = intersect(raster.bounds, keep(raster.bounds));
  const PixelRect& drawn = raster.drawn;
  raster.coverage.assign(static_cast<std::size_t>(drawn.width()) * drawn.height(), 0);
  // With nothing wanted the caller still gets the bounds, unlike the empty result for a glyph
  // without an outline.
  if (raster.coverage.empty()) return raster;

  // The rasteriser's grid has its origin at the bottom-left of the drawn part, y upwards, in
  // 1/64 pixels; what lies outside the grid is cut.
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i].x = std::lround((xs[i] - static_cast<float>(drawn.x0)) * 64.0F);
    // With y1 = 20, a point at y = 18.5 lies 1.5 pixels above the bottom edge and becomes 96.
    points[i].y = std::lround((static_cast<float>(drawn.y1) - ys[i]) * 64.0F);
  }
  FT_Bitmap bitmap{};
  bitmap.rows = static_cast<unsigned>(drawn.height());
  bitmap.width = static_cast<unsigned>(drawn.width());
  // A positive pitch puts the top row first, and one equal to the width leaves no padding, as
  // `coverage` promises.
  bitmap.pitch = drawn.width();
  bitmap.buffer = raster.coverage.data();
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  bitmap.num_grays = 256;
  if (FT_Outline_Get_Bitmap(library_, &outline, &bitmap) != 0) {
    // A failed run may have written some pixels; clearing them gives a blank glyph instead of a
    // partial one.
    std::ranges::fill(raster.coverage, std::uint8_t{0});
  }
  return raster;
}

}  // namespace velmor::core::services::shared_font
