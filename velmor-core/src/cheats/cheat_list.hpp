// The title's cheats as the loader keeps them: the records of its cheat file and the built-in
// enhancements of its build, the cheat file's text in both directions and the parsing of one
// code line. Running the codes belongs to the cheat engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::core::cheats {

// One code line: two words of eight hexadecimal digits.
struct CheatLine {
  std::uint32_t raw = 0;      // the first word as written
  std::uint32_t address = 0;  // its low 28 bits
  std::uint32_t value = 0;    // the second word
  std::uint8_t kind = 0;      // the top four bits, or the top eight for the 0xD codes
  friend bool operator==(const CheatLine&, const CheatLine&) = default;
};

// A code line of exactly 17 ASCII bytes: eight hex digits, any separator, eight hex digits.
[[nodiscard]] std::optional<CheatLine> parse_cheat_line(std::string_view line);

// A byte an enhancement changed: what the game had before its first change, and what the
// enhancement wrote last.
struct SavedByte {
  std::uint8_t earlier = 0;
  std::uint8_t last = 0;
  friend bool operator==(const SavedByte&, const SavedByte&) = default;
};

struct Cheat {
  std::string name;
  std::vector<std::string> notes;
  std::vector<std::string> lines;                // as read (trimmed): what is written back
  std::vector<std::optional<CheatLine>> parsed;  // one per line, none where it does not parse
  bool enabled = false;
  bool enhancement = false;  // from the built-in list: never written to the cheat file
  // An enhancement's changed bytes by address, kept by the cheat engine while it is on and put
  // back when it is turned off; never in the cheat file.
  std::map<std::uint32_t, SavedByte> saved_bytes;

  // Every line parsed; off and not an enhancement.
  [[nodiscard]] static Cheat create(std::string name, std::vector<std::string> lines,
                                    std::vector<std::string> notes);
  // What the cheat file holds: the engine's saved bytes are left out.
  friend bool operator==(const Cheat& a, const Cheat& b) {
    return a.name == b.name && a.notes == b.notes && a.lines == b.lines && a.parsed == b.parsed &&
           a.enabled == b.enabled && a.enhancement == b.enhancement;
  }
};

struct CheatList {
  std::vector<Cheat> cheats;

  // The cheats of the file; a missing or unreadable file gives an empty list.
  [[nodiscard]] static CheatList load(const std::filesystem::path& path);
  // Writes the user's cheats, the enhancements left out, making the folder first; the file is
  // replaced whole, so a failed write keeps the old one. The error is the system's text.
  [[nodiscard]] static base::Status<std::string> save(const std::filesystem::path& path,
                                                      const CheatList& list);
};

// <data>/cheats/<TITLE ID>.txt
[[nodiscard]] std::filesystem::path cheats_file_path(const std::filesystem::path& data_dir,
                                                     std::uint64_t title_id);

}  // namespace velmor::core::cheats
