// Writes the titles the program's tests run into the folder named by the one argument:
// title.cxi, the test-built title program, damaged.cxi, the same title cut off in its ExeFS,
// encrypted.cxi, the same title with its NCCH marked encrypted, draw.cxi, the drawing title
// program, draw_texture.cxi, its variant that samples what it drew, draw_repeat.cxi, its variant
// that draws again and again, list.cxi, the list-playing
// title program with a frames file of no records (tests lay their own over it as a mod),
// list_general.cxi, the same as another title,
// fs_write.cxi, the file-writing title program, and busy.cxi, the busy title program, pad.cxi,
// the pad title program as another title, icon.cci, the same as a cartridge image whose SMDH
// holds a green icon, keyboard.cxi, the keyboard title program as another title, artwork.cxi,
// the pad title program as the port's title with a white SMDH icon and the artwork's RomFS,
// hook.cxi, the hook title program (velmor-release-key-hash names its code hash for the program
// keyed to it), hook_general.cxi, the same as another title, eu.3ds, the title program as the
// European release in a cartridge image,
// gx_refused.cxi, the refused-GX-work title program, state.cxi, the save-state title program
// with the RomFS file it reads,
// fault.cxi, a title that stops on a fault at once, counter.cxi, the counter title program,
// aot/title.aot, the title's code compiled to x86-64 and saved as the front end's cache saves it,
// and the title program with a code module as a compressed cartridge image and as an
// installable, module.cci and module.cia, each built by castforge into recompiled/cci and
// recompiled/cia; and for a code mod over title.cxi, title_code.ips, a patch of its code's last
// byte, with no_origins/no_origins.so, a library of one entry without an origins table; and
// compute.cxi, the kernel title program running the sorting kernel in Thumb state for several
// frames, with its code compiled to x86-64, aot/compute.aot, and its library in
// recompiled/compute.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "testing/fixtures/artwork_fixture.hpp"
#include "testing/fixtures/module_title_writer.hpp"
#include "testing/fixtures/patch_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/guest/list_frames_writer.hpp"
#include "testing/native/library_writer.hpp"
#include "testing/title_files/title_files.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-fs/src/exheader.hpp"

namespace {

using velmor::testing::titles::write;
using velmor::testing::titles::write_compiled;

constexpr std::uint64_t GENERAL_TITLE_ID = 0x0004000000ABCD00;
constexpr std::uint64_t EUROPEAN_TITLE_ID = 0x00040000000F7F00;
// About 12.7 M instructions of the sorting kernel: frames past the allowance of native
// instructions at full speed.
constexpr std::uint32_t COMPUTE_ROUNDS = 40;

// The dumps with a module, each built into its library with gcc.
bool write_module_titles(const std::filesystem::path& folder, const velmor::base::Bytes& code) {
  const velmor::testing::ModuleTitleDumps dumps =
      velmor::testing::module_title_dumps(velmor::testing::Bytes(code.begin(), code.end()));
  const std::pair<const char*, const velmor::testing::Bytes*> titles[] = {
      {"cci", &dumps.compressed_cartridge}, {"cia", &dumps.installable}};
  for (const auto& [kind, bytes] : titles) {
    const std::filesystem::path dump = folder / (std::string("module.") + kind);
    if (bytes->empty() || !write(dump, *bytes, bytes->size())) return false;
    if (!velmor::testing::titles::build_library(dump, folder / "recompiled" / kind)) return false;
  }
  return true;
}

// A patch that changes the code's last byte, and a library that cannot tell what a patch changed.
bool write_code_mod(const std::filesystem::path& folder, const velmor::base::Bytes& code) {
  const velmor::testing::Bytes ips =
      velmor::testing::IpsWriter()
          .record(static_cast<std::uint32_t>(code.size() - 1),
                  velmor::testing::Bytes{static_cast<std::uint8_t>(code.back() ^ 0xFF)})
          .end()
          .take();
  if (!write(folder / "title_code.ips", ips, ips.size())) return false;
  velmor::testing::native::TestLibrary library;
  library.entries = {{0x00100000, 1, castforge::abi::NO_ORIGIN}};
  const std::filesystem::path out = folder / "no_origins";
  std::error_code error;
  std::filesystem::create_directories(out, error);
  auto built = velmor::testing::native::build_library(library, out, "no_origins");
  if (!built) fmt::print(stderr, "cannot build the library without origins: {}\n", built.error());
  return built.has_value();
}

// A title that computes for several frames, as the compiled image and the library run it.
bool write_compute_title(const std::filesystem::path& folder) {
  namespace guest = velmor::testing::guest;
  std::uint32_t sort = 0;
  for (const guest::Kernel& kernel : guest::kernels()) {
    if (kernel.name == "sort") sort = kernel.number;
  }
  const velmor::testing::Bytes code = velmor::testing::titles::kernel_title_code(
      guest::kernel_title_program_image(guest::Isa::Thumb), sort, COMPUTE_ROUNDS);
  if (code.empty()) return false;
  const velmor::testing::NcchImage title = velmor::testing::title_program_ncch(code);
  const std::filesystem::path dump = folder / "compute.cxi";
  return write(dump, title.bytes, title.bytes.size()) &&
         write_compiled(folder / "aot" / "compute.aot", title, code, velmor::testing::TITLE_ID) &&
         velmor::testing::titles::build_library(dump, folder / "recompiled" / "compute");
}

// The hook title, and the same under another title's ID (which reports nothing of its screens).
bool write_hook_title(const std::filesystem::path& folder) {
  const velmor::base::Bytes code = velmor::testing::guest::hook_title_program_image();
  const velmor::testing::NcchImage title =
      velmor::testing::title_program_ncch(velmor::testing::Bytes(code.begin(), code.end()));
  velmor::testing::NcchFields general_fields =
      velmor::testing::title_program_fields(velmor::testing::Bytes(code.begin(), code.end()));
  general_fields.program_id = GENERAL_TITLE_ID;
  general_fields.exheader.program_id = GENERAL_TITLE_ID;
  const velmor::testing::NcchImage general = velmor::testing::ncch_image(general_fields);
  return write(folder / "hook.cxi", title.bytes, title.bytes.size()) &&
         write(folder / "hook_general.cxi", general.bytes, general.bytes.size());
}

// Code that branches over its size words and calls Break, which the kernel takes as a fault.
velmor::testing::Bytes fault_code() {
  velmor::testing::Bytes code(0x3000, 0);
  const std::uint32_t words[] = {0xEA000003, 0x1000, 0x1000, 0x1000, 0, 0xEF00003C, 0xEAFFFFFE};
  for (std::size_t i = 0; i < std::size(words); ++i) velmor::base::store_le(&code[4 * i], words[i]);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} <folder>\n", argc > 0 ? argv[0] : "fixture_titles");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const velmor::base::Bytes code = velmor::testing::guest::title_program_image();
  const velmor::testing::NcchImage title =
      velmor::testing::title_program_ncch(velmor::testing::Bytes(code.begin(), code.end()));
  // Past the headers and into the ExeFS's header, short of the code.
  const std::size_t cut = static_cast<std::size_t>(title.exefs_offset) + 0x100;
  const velmor::base::Bytes draw_code = velmor::testing::guest::draw_title_program_image();
  const velmor::testing::NcchImage draw = velmor::testing::title_program_ncch(
      velmor::testing::Bytes(draw_code.begin(), draw_code.end()));
  const velmor::base::Bytes list_code = velmor::testing::guest::list_title_program_image();
  velmor::testing::NcchFields list_fields = velmor::testing::title_program_fields(
      velmor::testing::Bytes(list_code.begin(), list_code.end()));
  list_fields.romfs = velmor::testing::RomfsWriter()
                          .file("frames.bin", velmor::testing::ListFrames{}.bytes())
                          .build()
                          .bytes;
  const velmor::testing::NcchImage list = velmor::testing::ncch_image(list_fields);
  list_fields.program_id = GENERAL_TITLE_ID;
  list_fields.exheader.program_id = GENERAL_TITLE_ID;
  const velmor::testing::NcchImage list_general = velmor::testing::ncch_image(list_fields);
  const velmor::base::Bytes draw_texture_code =
      velmor::testing::guest::draw_texture_title_program_image();
  const velmor::testing::NcchImage draw_texture = velmor::testing::title_program_ncch(
      velmor::testing::Bytes(draw_texture_code.begin(), draw_texture_code.end()));
  const velmor::base::Bytes draw_repeat_code =
      velmor::testing::guest::draw_repeat_title_program_image();
  const velmor::testing::NcchImage draw_repeat = velmor::testing::title_program_ncch(
      velmor::testing::Bytes(draw_repeat_code.begin(), draw_repeat_code.end()));
  const velmor::base::Bytes fs_write_code = velmor::testing::guest::fs_write_title_program_image();
  const velmor::testing::NcchImage fs_write = velmor::testing::title_program_ncch(
      velmor::testing::Bytes(fs_write_code.begin(), fs_write_code.end()));
  const velmor::base::Bytes busy_code = velmor::testing::guest::busy_title_program_image();
  const velmor::testing::NcchImage busy = velmor::testing::title_program_ncch(
      velmor::testing::Bytes(busy_code.begin(), busy_code.end()));
  const velmor::base::Bytes pad_code = velmor::testing::guest::pad_title_program_image();
  // Another title's ID: the port's own title takes the pointer for aiming.
  velmor::testing::NcchFields pad_fields = velmor::testing::title_program_fields(
      velmor::testing::Bytes(pad_code.begin(), pad_code.end()));
  pad_fields.program_id = GENERAL_TITLE_ID;
  pad_fields.exheader.program_id = GENERAL_TITLE_ID;
  const velmor::testing::NcchImage pad = velmor::testing::ncch_image(pad_fields);
  const velmor::base::Bytes keyboard_code = velmor::testing::guest::keyboard_title_program_image();
  velmor::testing::NcchFields keyboard_fields = velmor::testing::title_program_fields(
      velmor::testing::Bytes(keyboard_code.begin(), keyboard_code.end()));
  keyboard_fields.program_id = GENERAL_TITLE_ID;
  keyboard_fields.exheader.program_id = GENERAL_TITLE_ID;
  const velmor::testing::NcchImage keyboard = velmor::testing::ncch_image(keyboard_fields);
  velmor::testing::SmdhFields smdh;
  smdh.short_title = "Icon Title";
  smdh.icon_colour = 0x07E0;  // green
  pad_fields.exefs.push_back({"icon", velmor::testing::smdh_image(smdh)});
  const velmor::testing::NcsdImage icon_cartridge = velmor::testing::ncsd_image(
      {velmor::testing::ncch_image(pad_fields).bytes}, GENERAL_TITLE_ID);
  velmor::testing::NcchFields artwork_fields = velmor::testing::title_program_fields(
      velmor::testing::Bytes(pad_code.begin(), pad_code.end()));
  velmor::testing::SmdhFields white;
  white.icon_colour = 0xFFFF;
  artwork_fields.exefs.push_back({"icon", velmor::testing::smdh_image(white)});
  velmor::testing::RomfsWriter artwork_romfs;
  velmor::testing::add_artwork(artwork_romfs, {});
  artwork_fields.romfs = artwork_romfs.build().bytes;
  const velmor::testing::NcchImage artwork = velmor::testing::ncch_image(artwork_fields);
  velmor::testing::NcchFields eu_fields =
      velmor::testing::title_program_fields(velmor::testing::Bytes(code.begin(), code.end()));
  eu_fields.program_id = EUROPEAN_TITLE_ID;
  eu_fields.exheader.program_id = EUROPEAN_TITLE_ID;
  const velmor::testing::NcsdImage eu = velmor::testing::ncsd_image(
      {velmor::testing::ncch_image(eu_fields).bytes}, EUROPEAN_TITLE_ID);
  const velmor::base::Bytes gx_refused_code =
      velmor::testing::guest::gx_refused_title_program_image();
  const velmor::testing::NcchImage gx_refused = velmor::testing::title_program_ncch(
      velmor::testing::Bytes(gx_refused_code.begin(), gx_refused_code.end()));
  const velmor::testing::NcchImage fault = velmor::testing::title_program_ncch(fault_code());
  const velmor::base::Bytes screens_code = velmor::testing::guest::screens_title_program_image();
  const velmor::testing::NcchImage screens = velmor::testing::title_program_ncch(
      velmor::testing::Bytes(screens_code.begin(), screens_code.end()));
  const velmor::base::Bytes counter_code = velmor::testing::guest::counter_title_program_image();
  const velmor::testing::NcchImage counter = velmor::testing::title_program_ncch(
      velmor::testing::Bytes(counter_code.begin(), counter_code.end()));
  const velmor::base::Bytes state_code = velmor::testing::guest::state_title_program_image();
  velmor::testing::NcchFields state_fields = velmor::testing::title_program_fields(
      velmor::testing::Bytes(state_code.begin(), state_code.end()));
  state_fields.romfs = velmor::testing::RomfsWriter()
                           .file(velmor::testing::guest::STATE_TITLE_FILE,
                                 velmor::testing::guest::state_title_file())
                           .build()
                           .bytes;
  const velmor::testing::NcchImage state = velmor::testing::ncch_image(state_fields);
  velmor::testing::NcchFields encrypted_fields =
      velmor::testing::title_program_fields(velmor::testing::Bytes(code.begin(), code.end()));
  encrypted_fields.no_crypto = false;
  encrypted_fields.crypto_method = 1;
  const velmor::testing::NcchImage encrypted = velmor::testing::ncch_image(encrypted_fields);
  if (!write(folder / "title.cxi", title.bytes, title.bytes.size()) ||
      !write(folder / "damaged.cxi", title.bytes, cut) ||
      !write(folder / "encrypted.cxi", encrypted.bytes, encrypted.bytes.size()) ||
      !write(folder / "draw.cxi", draw.bytes, draw.bytes.size()) ||
      !write(folder / "list.cxi", list.bytes, list.bytes.size()) ||
      !write(folder / "list_general.cxi", list_general.bytes, list_general.bytes.size()) ||
      !write(folder / "draw_texture.cxi", draw_texture.bytes, draw_texture.bytes.size()) ||
      !write(folder / "draw_repeat.cxi", draw_repeat.bytes, draw_repeat.bytes.size()) ||
      !write(folder / "fs_write.cxi", fs_write.bytes, fs_write.bytes.size()) ||
      !write(folder / "busy.cxi", busy.bytes, busy.bytes.size()) ||
      !write(folder / "pad.cxi", pad.bytes, pad.bytes.size()) ||
      !write(folder / "keyboard.cxi", keyboard.bytes, keyboard.bytes.size()) ||
      !write(folder / "screens.cxi", screens.bytes, screens.bytes.size()) ||
      !write(folder / "icon.cci", icon_cartridge.bytes, icon_cartridge.bytes.size()) ||
      !write(folder / "artwork.cxi", artwork.bytes, artwork.bytes.size()) ||
      !write_hook_title(folder) || !write(folder / "eu.3ds", eu.bytes, eu.bytes.size()) ||
      !write(folder / "gx_refused.cxi", gx_refused.bytes, gx_refused.bytes.size()) ||
      !write(folder / "fault.cxi", fault.bytes, fault.bytes.size()) ||
      !write(folder / "counter.cxi", counter.bytes, counter.bytes.size()) ||
      !write(folder / "state.cxi", state.bytes, state.bytes.size()) ||
      !write_compiled(folder / "aot" / "title.aot", title, code, velmor::testing::TITLE_ID) ||
      !write_module_titles(folder, code) || !write_code_mod(folder, code) ||
      !write_compute_title(folder)) {
    fmt::print(stderr, "cannot write the titles into {}\n", folder.string());
    return 1;
  }
  return 0;
}
