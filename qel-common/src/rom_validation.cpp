// The dump check and the dump problems' texts.
#include "qel-common/src/rom_validation.hpp"

#include <fmt/format.h>

#include <system_error>

#include "qel-common/src/release.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace qel {
namespace {

// Checks that a path holds a readable, decrypted dump of the port's title, and words each failure
// as a RomProblem for the user. validate_rom goes from the file's type to opening the image to its
// title ID, and the first failure decides the text. Only the title ID is compared here; the code
// hash plays no part.
constexpr std::uint64_t EUROPEAN_TITLE_ID = 0x00040000000F7F00;
constexpr std::uint64_t JAPANESE_TITLE_ID = 0x00040000000F7D00;

// The note starts with a space because it is appended straight after the title ID; other titles
// get an empty one.
std::string_view release_note(std::uint64_t title_id) {
  if (title_id == EUROPEAN_TITLE_ID) return " (this is the European release)";
  if (title_id == JAPANESE_TITLE_ID) return " (this is the Japanese release)";
  return {};
}

}  // namespace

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

RomProblem RomProblem::unsupported_version(std::string_view name, std::uint64_t title_id,
                                           std::string_view hint) {
  return {
      "Unsupported ROM Version",
      {fmt::format("Found '{}' with Title ID {:016X}{}.", name, title_id, release_note(title_id)),
       "",
       "This port requires the USA release of Cinderwing: Vigilant (Title ID "
       "00040000000F7E00, CTR-P-QVNE).",
       std::string(hint)}};
}

RomProblem RomProblem::encrypted(std::string_view name, std::string_view hint) {
  return {"Encrypted ROM Detected",
          {fmt::format("Found '{}', but it is still encrypted.", name), "",
           "Please export a decrypted .cia, .3ds, or .cci using GodMode9 on your 3DS (NCSD/CIA "
           "image options -> Build CIA / Decrypt file) and try again:",
           std::string(hint)}};
}

std::string rom_display_name(const std::filesystem::path& path) {
  // The name's own bytes: a name need not be UTF-8 on Linux.
  std::string name = path.filename().native();
  // The name goes into message text, so an empty or non-UTF-8 one is replaced by a plain word.
  if (name.empty() || !velmor::base::is_valid_utf8(name)) return "rom";
  return name;
}

velmor::base::Result<velmor::fs::GameImage, RomProblem> validate_rom(
    const std::filesystem::path& path, std::string_view hint) {
  std::error_code error;
  // The error_code overload reports failure without throwing. A missing path, a directory and an
  // unreadable status all lead to the request to select a ROM.
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) {
    return std::unexpected(RomProblem::select_rom(hint));
  }
  const std::string name = rom_display_name(path);
  auto image = velmor::fs::GameImage::open(path);
  if (!image) {
    const velmor::fs::FsError::Kind kind = image.error().kind();
    // Both encrypted kinds get the advice to decrypt; other failures carry the reader's own
    // message.
    if (kind == velmor::fs::FsError::Kind::NcchEncrypted ||
        kind == velmor::fs::FsError::Kind::CiaEncrypted) {
      return std::unexpected(RomProblem::encrypted(name, hint));
    }
    return std::unexpected(RomProblem::could_not_open(name, image.error().message()));
  }
  // The ID comes from the image's header, so it can be compared only once the image has opened.
  const std::uint64_t title_id = image->header.program_id;
  if (title_id != PORT_TITLE_ID) {
    return std::unexpected(RomProblem::unsupported_version(name, title_id, hint));
  }
  // The two results differ in error type, so the image itself is moved out into the returned one.
  return std::move(*image);
}

}  // namespace qel
