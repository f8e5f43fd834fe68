// Test support for the fonts drawn from host fonts: font files made by the font tools of
// Debian's python3, and a folder of fonts that the font configuration lists alone.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "velmor-core/src/services/shared_font/font_face.hpp"
#include "velmor-core/src/services/shared_font/shared_font.hpp"

namespace velmor::core::services::shared_font::testing {

// A glyph of one box, in font units (y upwards from the baseline), or of no outline.
struct TestGlyph {
  std::vector<char32_t> codes;
  std::optional<std::array<int, 4>> box;  // x0, y0, x1, y1
  int advance = 0;
};

struct TestFace {
  std::string family;
  std::vector<TestGlyph> glyphs;
  int units_per_em = 700;  // 40 units a pixel at 17.5 pixels an em
  int ascender = 560;
  int descender = -140;
};

// One face makes a .ttf, more make a collection.
struct TestFontFile {
  std::string name;
  std::vector<TestFace> faces;
};

inline constexpr const char* FONT_WRITER = R"(
import json, sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection

def face(spec):
    order = [".notdef"]
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    metrics = {".notdef": (0, 0)}
    cmap = {}
    for i, g in enumerate(spec["glyphs"]):
        name = "g%d" % i
        pen = TTGlyphPen(None)
        box = g["box"]
        if box:
            x0, y0, x1, y1 = box
            pen.moveTo((x0, y0))
            pen.lineTo((x0, y1))
            pen.lineTo((x1, y1))
            pen.lineTo((x1, y0))
            pen.closePath()
        order.append(name)
        glyphs[name] = pen.glyph()
        metrics[name] = (g["advance"], box[0] if box else 0)
        for c in g["codes"]:
            cmap[c] = name
    fb = FontBuilder(spec["upem"], isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=spec["ascent"], descent=spec["descent"])
    fb.setupNameTable({"familyName": spec["family"], "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=spec["ascent"], sTypoDescender=spec["descent"],
                usWinAscent=spec["ascent"], usWinDescent=-spec["descent"])
    fb.setupPost()
    return fb.font

request = json.load(sys.stdin)
for font in request["fonts"]:
    faces = [face(f) for f in font["faces"]]
    path = request["folder"] + "/" + font["name"]
    if len(faces) == 1:
        faces[0].save(path)
    else:
        collection = TTCollection()
        collection.fonts = faces
        collection.save(path)
)";

inline std::string json_text(const std::string& text) {
  return fmt::format("\"{}\"", text);
}

inline std::string font_request(const std::filesystem::path& folder,
                                const std::vector<TestFontFile>& files) {
  std::vector<std::string> fonts;
  for (const TestFontFile& file : files) {
    std::vector<std::string> faces;
    for (const TestFace& face : file.faces) {
      std::vector<std::string> glyphs;
      for (const TestGlyph& glyph : face.glyphs) {
        std::vector<std::uint32_t> codes(glyph.codes.begin(), glyph.codes.end());
        glyphs.push_back(fmt::format(
            R"({{"codes": [{}], "box": {}, "advance": {}}})", fmt::join(codes, ", "),
            glyph.box ? fmt::format("[{}]", fmt::join(*glyph.box, ", ")) : std::string("null"),
            glyph.advance));
      }
      faces.push_back(fmt::format(
          R"({{"family": {}, "upem": {}, "ascent": {}, "descent": {}, "glyphs": [{}]}})",
          json_text(face.family), face.units_per_em, face.ascender, face.descender,
          fmt::join(glyphs, ", ")));
    }
    fonts.push_back(fmt::format(R"({{"name": {}, "faces": [{}]}})", json_text(file.name),
                                fmt::join(faces, ", ")));
  }
  return fmt::format(R"({{"folder": {}, "fonts": [{}]}})", json_text(folder.string()),
                     fmt::join(fonts, ", "));
}

// Writes the font files into the folder with Debian's python3 (the one with the font tools);
// true when it ended well.
inline bool write_test_fonts(const std::filesystem::path& folder,
                             const std::vector<TestFontFile>& files) {
  const std::filesystem::path request_path = folder / "fonts.json";
  std::ofstream(request_path) << font_request(folder, files);
  std::string python = "/usr/bin/python3";
  std::string dash_c = "-c";
  std::string script = FONT_WRITER;
  char* argv[] = {python.data(), dash_c.data(), script.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, request_path.c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder of the test's own, removed with it, whose "fonts" folder alone the font
// configuration lists while it lives.
class HostFontFolder {
 public:
  HostFontFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-fonts-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    std::filesystem::create_directories(fonts());
    std::ofstream(config()) << fmt::format(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig><dir>{}</dir><cachedir>{}</cachedir></fontconfig>\n",
        fonts().string(), (path_ / "cache").string());
    env_.emplace("FONTCONFIG_FILE", config().c_str());
  }
  ~HostFontFolder() {
    env_.reset();
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  HostFontFolder(const HostFontFolder&) = delete;
  HostFontFolder& operator=(const HostFontFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path fonts() const { return path_ / "fonts"; }
  [[nodiscard]] std::filesystem::path config() const { return path_ / "fonts.conf"; }

 private:
  std::filesystem::path path_;
  std::optional<velmor::testing::ScopedEnv> env_;
};

// A cell whose pixels in the box are 15, the others 0.
inline std::array<std::uint8_t, GLYPH_CELL * GLYPH_CELL> filled_cell(const PixelRect& box) {
  std::array<std::uint8_t, GLYPH_CELL * GLYPH_CELL> cell{};
  for (int y = box.y0; y < box.y1; ++y) {
    for (int x = box.x0; x < box.x1; ++x) cell[static_cast<std::size_t>(y) * GLYPH_CELL + x] = 15;
  }
  return cell;
}

// The fixture fonts, made once per process into a folder of their own. Standard boxes span
// pixels 1-15 across and rows 6-17 of a cell (12 pixels above the baseline).
inline constexpr std::array<int, 4> STANDARD_BOX = {40, 0, 600, 480};

inline std::vector<TestFontFile> fixture_font_files(const std::vector<char32_t>& every_code) {
  const auto one = [](std::string family, std::vector<char32_t> codes, int advance) {
    return TestFace{std::move(family), {{std::move(codes), STANDARD_BOX, advance}}};
  };
  return {
      {"latin.ttf", {one("Latin", {U'A'}, 480)}},
      {"kana.ttf", {one("Kana", {U'あ', U'A'}, 640)}},
      {"hanzi.ttf", {one("Hanzi", {U'进', U'场'}, 800)}},
      {"cjk.ttf", {one("Cjk", {U'あ', U'进', U'场', U'A'}, 880)}},
      {"pair.ttc", {one("Pair Kana", {U'あ', U'A'}, 720), one("Pair Hanzi", {U'进', U'场'}, 760)}},
      {"digits.ttf", {one("Digits", {U'1'}, 400)}},
      {"every.ttf", {one("Every", every_code, 600)}},
      {"shapes.ttf",
       {TestFace{"Shapes",
                 {
                     {{U'あ'}, STANDARD_BOX, 640},
                     {{U'A'}, std::array{80, 40, 400, 280}, 440},
                     {{U'B'}, std::array{0, 0, 1200, 480}, 1600},  // 30 pixels wide
                     {{U'C'}, std::array{-80, 0, 320, 480}, 400},  // starts left of the pen
                     {{U' '}, std::nullopt, 200},
                     {{U'D'}, std::array{40, -400, 440, 480}, 400},  // 10 pixels below the baseline
                     {{U'E'}, STANDARD_BOX, 12000},                  // advance of 300 pixels
                 }}}},
  };
}

class FixtureFonts {
 public:
  explicit FixtureFonts(const std::vector<char32_t>& every_code) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-made-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    made_ = !path_.empty() && write_test_fonts(path_, fixture_font_files(every_code));
  }
  ~FixtureFonts() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  FixtureFonts(const FixtureFonts&) = delete;
  FixtureFonts& operator=(const FixtureFonts&) = delete;

  [[nodiscard]] bool made() const { return made_; }
  [[nodiscard]] std::filesystem::path file(const std::string& name) const { return path_ / name; }

  // Copies the named fixtures into the folder the font configuration lists.
  void install(const HostFontFolder& folder, const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
      std::filesystem::copy_file(file(name), folder.fonts() / name);
    }
  }

 private:
  std::filesystem::path path_;
  bool made_ = false;
};

}  // namespace velmor::core::services::shared_font::testing
