// The stand-in dump check and the dump problems' texts.
#include "velmor/src/app/seams/rom_check.hpp"

#include <fmt/format.h>

#include <system_error>

#include "velmor-base/src/text.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace velmor::app::seams {

// Turns a dump path into either an opened image or a titled message to show. validate_rom first
// tests the path and then opens the image, and each of its two failures has its own factory here.
// The opener's error text ends up in the second message beside the name from rom_display_name.
// Nothing is kept between calls.
RomProblem RomProblem::select_rom(std::string_view hint) {
  return {"ROM Required",
          {"Select or provide a decrypted USA copy of Cinderwing: Vigilant (.cia, .3ds, or .cci):",
           std::string(hint), "",
           "Any filename works (for example: baserom.cia, baserom.3ds, or baserom.cci).",
           "Dump and decrypt your cartridge or eShop title on your 3DS using GodMode9."}};
}

RomProblem RomProblem::could_not_open(std::string_view name, std::string_view cause) {
  return {"Could Not Open ROM",
          {fmt::format("Failed to read '{}': {}", name, cause), "",
           "Verify the file is a valid decrypted .cia, .3ds, or .cci dump."}};
}

std::string rom_display_name(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  // A path ending in a separator has an empty last component, so "dumps/" gives "rom".
  if (name.empty() || !base::is_valid_utf8(name)) return "rom";
  return name;
}

base::Result<fs::GameImage, RomProblem> validate_rom(const std::filesystem::path& path,
                                                     std::string_view hint) {
  // With an error_code the lookup answers false instead of throwing, so an unreachable path takes
  // the same branch as a folder.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::unexpected(RomProblem::select_rom(hint));
  }
  auto image = fs::GameImage::open(path);
  if (!image) {
    return std::unexpected(
        RomProblem::could_not_open(rom_display_name(path), image.error().message()));
  }
  return std::move(*image);
}

}  // namespace velmor::app::seams
