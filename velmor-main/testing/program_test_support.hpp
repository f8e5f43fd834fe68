// What the tests of the velmor program share: its runs as child processes and their outputs,
// the helper programs they call, and the window's pictures they read back and look at.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/display/window_pixels.hpp"
#include "testing/pictures/pictures.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"

namespace velmor::main {

namespace fs = std::filesystem;
namespace base = velmor::base;

struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string validation;  // the validation layer's log
};

std::string read_file(const fs::path& path);

// A fresh folder of this test process, named after `name` (made with mkdtemp, so a name asked
// for twice gives two folders); whatever is left in it goes when the process ends.
fs::path scratch(std::string_view name);

// A run of the program that has not been waited for yet.
struct Started {
  pid_t pid = -1;
  fs::path dir;
};

// Starts the program with the arguments, the log variables replaced by `log_env` and colour
// off. With `display` it opens its window there; without one it finds no X server. Without
// `warm` the warm-up is off, so its line cannot land among the messages a test compares. With
// `refuse_exec_gain` no memory of the program may become executable after it was mapped.
// `program` is the executable run: the program itself unless a test names another.
Started start_program(const std::vector<std::string>& args,
                      const std::vector<std::string>& log_env = {}, const std::string& display = {},
                      bool warm = false, bool refuse_exec_gain = false,
                      const char* program = VELMOR_PROGRAM);

// Waits for the run to end and takes its outputs.
Ran finish(const Started& started);

// Waits until the run's standard error holds the text, or the run ends; a generous bound keeps
// a run that never shows it from hanging the tests.
bool wait_for_message(const Started& started, const std::string& text);

// Standard output of a helper program.
std::string output_of(std::vector<std::string> args);

// Waits until the file holds the text; a generous bound keeps a run that never writes it from
// hanging the tests.
bool wait_for_file_text(const fs::path& path, const std::string& text);

// xdotool on the display.
std::string xdotool_on(const std::string& display, std::vector<std::string> args);
// The first window of the run's process whose name matches `name` (xdotool's pattern), waited
// for; empty when there is none.
std::string program_window(const std::string& display, const Started& run, const std::string& name);

// The window's place and size as the X server has them.
struct Geometry {
  long x = 0;
  long y = 0;
  long width = 0;
  long height = 0;
};

Geometry geometry_of(const std::string& display, const std::string& id);

// Lays the frames file over the list title's RomFS as a mod in the data folder.
void put_frames_mod(const fs::path& data, const std::vector<std::uint8_t>& bytes,
                    std::string_view title = "00040000000F7E00");

// A command list of one triangle of the vertex colour into the top buffer for each texture
// kind (width, height, format of unit 0), the vertices read from DRAW_VERTICES.
// `position` holds the instructions that write o0 (operand descriptors 0 all of xyzw, 1-4 only
// x, y, z or w).
std::vector<std::uint32_t> top_draws(const std::vector<std::array<std::uint32_t, 3>>& kinds,
                                     const std::vector<std::uint32_t>& position = {0x4C000000u});

// One triangle's vertices: clip position at w = 1, then the colour (1, 0, 1, 1).
std::vector<std::uint8_t> triangle_vertices();

// The words of a dump of `count` words at `address` that the scan tool in `scan` answers; none
// when it does not answer within a minute or answers other addresses.
std::optional<std::vector<std::uint32_t>> scan_words(const fs::path& scan, std::uint32_t address,
                                                     std::uint32_t count);

// A dialog window as a headless frame of the window's size draws it with the program's fonts:
// its rectangle, its title bar and the items the kit logged, in points (one pixel each under
// Xvfb), with the texts' widths the checks need.
struct DialogLayout {
  std::array<float, 4> title_bar{};
  std::vector<velmor::menus::kit::LoggedItem> items;
  std::uint32_t title_colour = 0;  // the focused title bar's, R in the lowest byte
  std::vector<float> text_widths;
  [[nodiscard]] std::array<float, 4> item(std::string_view label) const {
    for (const auto& i : items) {
      if (i.label == label) return i.rect;
    }
    ADD_FAILURE() << "no item " << label;
    return {};
  }
};

DialogLayout dialog_layout(int width, int height, const char* name,
                           const std::function<void()>& body,
                           const std::vector<std::string>& texts);

// The share of the rectangle's pixels (2 pixels in from its edges) within 3 of the colour.
double share_of(const velmor::testing::WindowPicture& p, const std::array<float, 4>& rect,
                std::uint32_t colour);

// The width of the rectangle's text ink: from the first to the last column holding a pixel of
// the kind, white (the text) or mid grey (the field's hint).
enum class Ink : std::uint8_t { white, grey };

int ink_width(const velmor::testing::WindowPicture& p, const std::array<float, 4>& rect, Ink ink);

// A read-back of the window once it shows what `wanted` looks for; the last one read otherwise.
std::optional<velmor::testing::WindowPicture> picture_once(
    const std::string& display, std::uintptr_t window,
    const std::function<bool(const velmor::testing::WindowPicture&)>& wanted);

// The window's picture once two reads in a row agree (a present may still be on its way).
std::optional<velmor::testing::WindowPicture> settled_picture(const std::string& display,
                                                              std::uintptr_t window);

inline constexpr std::uint32_t CREAM = 0xFFDDEBF3;  // 0xAABBGGRR of #F3EBDD

// The window's centre is not black: a picture is shown there.
inline bool centre_drawn(const velmor::testing::WindowPicture& p) {
  return p.pixels[static_cast<std::size_t>(p.height / 2 * p.width + p.width / 2)] != 0xFF000000;
}

// The bounding box (min x, min y, max x, max y) of the picture's pixels of one colour, leaving
// out those that already had it in `under` (the pattern beneath the menus).
// Rows with fewer than `per_row` such pixels are left out too (a button's face is wide, the
// title's heart of the same red is not).
std::optional<std::array<int, 4>> box_of(const velmor::testing::WindowPicture& p,
                                         std::uint32_t colour,
                                         const velmor::testing::WindowPicture* under = nullptr,
                                         int per_row = 1);

// The window's settled picture once it shows pixels of `colour` (not already in `under`),
// looked for over about five seconds; nothing when it never does.
std::optional<velmor::testing::WindowPicture> picture_showing(
    const std::string& display, std::uintptr_t window, std::uint32_t colour,
    const velmor::testing::WindowPicture* under = nullptr);

// The part of the window's picture inside the box (min x, min y, max x, max y).
velmor::testing::Picture crop(const velmor::testing::WindowPicture& p,
                              const std::array<int, 4>& box);

// The console pause panel as the menus draw it, against its stored picture: both presenters
// draw it alike, but for the text's edges.
::testing::AssertionResult panel_as_stored(const velmor::testing::WindowPicture& p,
                                           const std::array<int, 4>& box, const std::string& name);

// The frame number of the window title's statistics line; none before the title has one.
std::optional<std::uint64_t> title_frame(const std::string& display, const std::string& id);

// The frame number once the title has shown one and `wait` has passed after it.
std::optional<std::uint64_t> frame_after(const std::string& display, const std::string& id,
                                         useconds_t wait);

// Where the library screen puts its items in a headless frame of the window's size, over the
// program's fonts and the scan of the same folder.
std::vector<velmor::menus::kit::LoggedItem> library_items(const fs::path& games, int width,
                                                          int height);

// The log's own lines (those led by a time stamp) after the first line holding `marker`.
std::vector<std::string> log_lines_after(const std::string& log, std::string_view marker);

// How often the most repeated of the lines appears once their numbers are taken out, and that
// line.
std::pair<std::size_t, std::string> most_repeated(const std::vector<std::string>& lines);

std::optional<std::array<float, 4>> first_rect(
    const std::vector<velmor::menus::kit::LoggedItem>& items, std::string_view label);

}  // namespace velmor::main
