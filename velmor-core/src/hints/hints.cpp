// Reading, noting and writing the hints file.
#include "velmor-core/src/hints/hints.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/files.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::core::hints {
namespace {

// Keeps a set of code addresses in step with a text file of hexadecimal words, one to a line.
// Loading fixes the path and the code range and remembers how many addresses the file gave; noting
// adds to the set in memory; saving rewrites the whole file once the set has outgrown that count.
constexpr std::string_view HEADER =
    "# where Velmor interpreted this title's code, odd for Thumb, which castforge build "
    "recompiles\n";

std::string read_text(const std::filesystem::path& path) {
  auto file = base::RegularFile::open(path);
  if (!file) return {};
  std::string text(static_cast<std::size_t>(file->size()), '\0');
  const std::size_t got =
      file->pread_full(0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  // A read that comes up short leaves zero bytes at the end, which are cut off here.
  text.resize(got);
  return base::is_valid_utf8(text) ? text : std::string{};
}

}  // namespace

Hints Hints::load(const std::filesystem::path& base_path, std::uint32_t code_start,
                  std::uint32_t code_end) {
  Hints h;
  h.path_ = base_path;
  h.path_.replace_extension("hints");
  h.code_start_ = code_start;
  h.code_end_ = code_end;
  const std::string text = read_text(h.path_);
  base::for_each_line(text, [&h](std::string_view line) {
    line = base::trim_whitespace(line);
    if (line.empty() || line.front() == '#') return;
    if (const auto address = base::parse_hex_word(line)) h.addresses_.insert(*address);
  });
  // Counts distinct addresses, so a line repeated in the file does not by itself cause a rewrite.
  h.saved_count_ = h.addresses_.size();
  return h;
}

void Hints::note_slow(std::uint32_t pc, bool thumb) {
  noted = true;
  // Bit 0 is cleared before the range check and set again only for Thumb: 0x00100011 is kept as
  // 0x00100011 for Thumb and as 0x00100010 for ARM.
  const std::uint32_t address = pc & ~1u;
  if (address < code_start_ || address >= code_end_) return;
  addresses_.insert(address | (thumb ? 1u : 0u));
}

void Hints::save() {
  // Addresses are never removed, so an equal count means an unchanged set.
  if (addresses_.size() == saved_count_) return;
  std::string out(HEADER);
  for (const std::uint32_t address : addresses_) out += fmt::format("{:08X}\n", address);
  const auto written = base::write_file_replacing(
      path_, base::Bytes(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
  if (!written) {
    static auto& log = log::logger("velmor_core::hints");
    log.warn("could not write {}, {}", path_.string(), written.error().message());
    return;
  }
  saved_count_ = addresses_.size();
}

}  // namespace velmor::core::hints
