// Writes the seed corpus of the velmor fuzz targets (the motion reports, the game archives, the
// library's icon files and the updater's release records):
// <corpus>/<target>/<name>, and an empty <corpus>/<target>.found for what a run discovers.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/fixtures/archive_writers.hpp"
#include "testing/fixtures/fuzz_seed_files.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "velmor/testing/menus/library/picture_writers_testing.hpp"

namespace {

using Buffer = std::vector<std::uint8_t>;

struct Seed {
  std::string name;
  Buffer data;
};

// The kind byte, then a report of `size` bytes with the given leading bytes and filler.
Buffer report_seed(std::uint8_t kind, std::size_t size, std::vector<std::uint8_t> head,
                   std::uint8_t filler = 0x40) {
  Buffer out{kind};
  for (std::size_t i = 0; i < size; ++i) out.push_back(i < head.size() ? head[i] : filler);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  // Kinds in declaration order: DualSense 0, DualShock 4 1, Pro 2, Joy-Con (R) 3, (L) 4,
  // Wii Remote 5, Deck 6; bit 3 is Bluetooth.
  const std::vector<Seed> seeds = {
      {"dualsense-usb", report_seed(0, 64, {0x01})},
      {"dualsense-bt", report_seed(8, 78, {0x31})},
      {"dualshock4-bt", report_seed(9, 78, {0x11})},
      {"switch-pro", report_seed(2, 49, {0x30})},
      {"joycon-simple", report_seed(3, 12, {0x3F})},
      {"wiimote-37", report_seed(13, 22, {0x37})},
      {"wiimote-33", report_seed(13, 18, {0x33}, 0xFF)},
      {"deck", report_seed(6, 64, {0x01, 0x00, 0x09})},
  };
  namespace t = velmor::testing;
  const Buffer texels = t::pica_rgba8(Buffer(4 * 4 * 4, 0x5A), 4, 4);
  const Buffer cgfx =
      t::cgfx_image({{"FB_020", 4, 4, 0, texels}, {"T", 8, 8, 12, Buffer(32, 1)}}).bytes;
  const Buffer darc = t::darc_image(
      {{"stage/bind00.arc", t::darc_image({{"bind/00.bcres", cgfx}})}, {"info/00.bcres", cgfx}});
  const auto romfs = t::RomfsWriter().file("a", t::lz11_literal(darc)).build();
  const Buffer level3(romfs.bytes.begin() + static_cast<long>(romfs.level3), romfs.bytes.end());
  namespace pictures = velmor::menus::library::testing;
  const pictures::PixelAt pixel = [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(40 * x),
                                       static_cast<std::uint8_t>(40 * y), 200,
                                       static_cast<std::uint8_t>(x == y ? 0 : 255)};
  };
  const std::vector<std::pair<std::string, std::vector<Seed>>> archives = {
      {"lz11_fuzz",
       {{"literals", t::lz11_literal(darc)},
        {"references", {0x11, 0x20, 0, 0, 0x5A, 'a', 0xF0, 0x00, 0x10, 0x01, 0x10, 0x00}},
        {"romfs", level3}}},
      {"darc_fuzz", {{"nested", darc}}},
      {"cgfx_fuzz",
       {{"two-textures", cgfx},
        {"data-elsewhere", t::cgfx_image({{"T", 4, 4, 0, texels}}, true).bytes}}},
      {"ico_fuzz",
       {{"dib32", pictures::ico_file({{4, 4, 32, pictures::dib(4, 4, 32, pixel, true)}})},
        {"dib24-pair", pictures::ico_file({{2, 2, 24, pictures::dib(2, 2, 24, pixel, true)},
                                           {4, 4, 24, pictures::dib(4, 4, 24, pixel, true)}})}}},
  };
  for (const auto& [target, list] : archives) {
    for (const Seed& seed : list) {
      if (!velmor::testing::write_fuzz_seed(argv[1], target, seed.name, seed.data)) return 1;
    }
  }
  for (const Seed& seed : seeds) {
    if (!velmor::testing::write_fuzz_seed(argv[1], "motion_report_fuzz", seed.name, seed.data)) {
      return 1;
    }
  }
  // A release as the host sends it, one written as its fields in order, a list, an installed
  // record and one the reader refuses part-way.
  const std::vector<std::pair<std::string, std::string>> records = {
      {"release",
       R"({"url": "https://example.invalid/1", "id": 17, "author": {"login": "x", "list": [1, [2]]},)"
       R"( "tag_name": "v0.4.0", "name": "Version 0.4", "prerelease": true, "draft": false,)"
       R"( "body": "Notes\r\nMore \u00e9\ud83d\ude00", "assets": [{"name": "a.zip",)"
       R"( "browser_download_url": "https://example.invalid/a.zip", "size": 1234,)"
       R"( "updated_at": "2024-05-01T10:20:30Z"}, {"name": "a.zip.sig",)"
       R"( "browser_download_url": "https://example.invalid/a.zip.sig", "size": 64}]})"},
      {"release-fields", R"(["v1", null, false, true, "b", [["a", "u", 5, "t"]]])"},
      {"release-list",
       R"([{"tag_name": "v2", "draft": true}, {"tag_name": "v1", "name": null, "assets": []}])"},
      {"installed", R"({"tag": "v0.3.1", "asset_updated_at": "2024-01-02T03:04:05Z"})"},
      {"refused", R"({"tag_name": "v1", "tag_name": "v2", "size": 18446744073709551616})"},
  };
  for (const auto& [name, text] : records) {
    if (!velmor::testing::write_fuzz_seed(argv[1], "release_record_fuzz", name,
                                          std::string_view(text))) {
      return 1;
    }
  }
  return 0;
}
