// SharedFont::build_from_host_fonts: the host fonts found, every character rendered in parallel,
// the font's metrics and its sheet renderer.
#include "velmor-core/src/services/shared_font/host_font_build.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/shared_font/font_chain.hpp"
#include "velmor-core/src/services/shared_font/font_codes.hpp"
#include "velmor-core/src/services/shared_font/font_sheet_job.hpp"
#include "velmor-core/src/services/shared_font/host_font_search.hpp"
#include "velmor-gpu/src/pools.hpp"

namespace velmor::core::services::shared_font {
namespace {

constexpr std::size_t CODES_PER_PIECE = 16;
constexpr char32_t HIRAGANA_A = U'\u3042';
constexpr float DEFAULT_WIDTH_WITHOUT_HIRAGANA = 17.5F;

// Pieces of the code list, taken in turn by whoever drains. It outlives the call: a worker
// that starts after the last piece was taken still reads `next`, and nothing else.
struct RenderRun {
  const FontSheetRenderer* files = nullptr;
  std::span<const std::uint16_t> codes;
  std::size_t pieces = 0;
  std::vector<std::vector<SharedFontGlyph>> parts;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t finished = 0;
  std::exception_ptr failure;

  void render(FontChain& fonts, std::size_t piece) {
    const std::size_t first = piece * CODES_PER_PIECE;
    const std::size_t last = std::min(codes.size(), first + CODES_PER_PIECE);
    for (std::size_t i = first; i < last; ++i) {
      if (auto glyph = SharedFont::render_glyph(fonts, codes[i])) {
        parts[piece].push_back(*glyph);
      }
    }
  }

  // Each drainer parses the fonts once for itself: faces serve one thread at a time.
  void drain() {
    std::optional<FontLibrary> library;
    std::optional<FontChain> fonts;
    for (std::size_t piece = next.fetch_add(1); piece < pieces; piece = next.fetch_add(1)) {
      std::exception_ptr thrown;
      try {
        if (!library) {
          library.emplace();
          if (auto opened = open_font_chain(*library, *files, GLYPH_EM_PIXELS)) {
            fonts.emplace(std::move(*opened));
          }
        }
        if (fonts) render(*fonts, piece);
      } catch (...) {
        thrown = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (thrown && !failure) failure = thrown;
      if (++finished == pieces) ended.notify_all();
    }
  }
};

std::uint8_t default_width(FontChain& fonts) {
  if (const std::uint32_t glyph = fonts.primary.face.glyph_index(HIRAGANA_A); glyph != 0) {
    return fonts.primary.advance_pixels(glyph);
  }
  for (HostFont& font : fonts.fallbacks) {
    if (const std::uint32_t glyph = font.face.glyph_index(HIRAGANA_A); glyph != 0) {
      return font.advance_pixels(glyph);
    }
  }
  return static_cast<std::uint8_t>(DEFAULT_WIDTH_WITHOUT_HIRAGANA);
}

}  // namespace

std::vector<SharedFontGlyph> render_glyphs(gpu::ThreadPool& pool, const FontSheetRenderer& files,
                                           std::span<const std::uint16_t> codes,
                                           const std::function<void()>& meanwhile) {
  auto run = std::make_shared<RenderRun>();
  run->files = &files;
  run->codes = codes;
  run->pieces = (codes.size() + CODES_PER_PIECE - 1) / CODES_PER_PIECE;
  run->parts.resize(run->pieces);
  // The workers render; the caller only waits, unless it is one of them or none can take the
  // pieces (a stopping pool, one without threads).
  std::size_t helpers = 0;
  if (gpu::ThreadPool::current() != &pool) {
    const std::size_t wanted = std::min(pool.thread_count(), run->pieces);
    while (helpers < wanted && pool.spawn([run] { run->drain(); })) ++helpers;
  }
  if (helpers == 0) run->drain();
  // The workers read `files` until the last piece is done: what `meanwhile` throws waits too.
  std::exception_ptr meanwhile_failure;
  if (meanwhile) {
    try {
      meanwhile();
    } catch (...) {
      meanwhile_failure = std::current_exception();
    }
  }
  {
    std::unique_lock lock(run->mutex);
    run->ended.wait(lock, [&] { return run->finished == run->pieces; });
    if (run->failure) std::rethrow_exception(run->failure);
  }
  if (meanwhile_failure) std::rethrow_exception(meanwhile_failure);
  std::size_t total = 0;
  for (const auto& part : run->parts) total += part.size();
  std::vector<SharedFontGlyph> glyphs;
  glyphs.reserve(total);
  for (const auto& part : run->parts) glyphs.insert(glyphs.end(), part.begin(), part.end());
  return glyphs;
}

std::optional<SharedFont> build_shared_font(gpu::ThreadPool& pool) {
  FontLibrary library;
  auto found = find_host_fonts(library);
  if (!found) return std::nullopt;
  auto files = std::make_shared<FontSheetRenderer>();
  files->primary = std::move(found->primary);
  files->fallbacks = std::move(found->fallbacks);

  const std::vector<std::uint16_t>& codes = shared_font_codes();
  SharedFont font;
  // The calling thread measures the default width while the workers render.
  font.glyphs = render_glyphs(pool, *files, codes, [&] {
    auto fonts = open_font_chain(library, *files, GLYPH_EM_PIXELS);
    font.default_width = fonts ? default_width(*fonts) : 0;
  });
  const auto drawn = [&](std::uint16_t code) {
    return std::ranges::binary_search(font.glyphs, code, {}, &SharedFontGlyph::code);
  };
  if (!drawn(0x3042) && !drawn(u'A')) return std::nullopt;

  font.baseline = HOST_FONT_BASELINE;
  font.sheet_renderer = files;

  static log::Logger& logger = log::logger("velmor_core::services::shared_font");
  logger.info("the shared font's stand-in draws {} characters from {} (+{} fallback font(s){})",
              font.glyphs.size(), found->primary_path.string(), files->fallbacks.size(),
              ", 4x HD vector sheets enabled");
  return font;
}

std::optional<SharedFont> SharedFont::build_from_host_fonts() {
  return build_shared_font(gpu::default_pool());
}

}  // namespace velmor::core::services::shared_font
