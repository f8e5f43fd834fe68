// Reading a module file's tables with the field positions the loader uses.
#include "castforge/src/cro/cro_file.hpp"

#include <algorithm>
#include <string_view>

#include "velmor-base/src/text.hpp"
#include "velmor-core/src/cro/cro_format.hpp"

namespace castforge::cro {
namespace {

namespace format = velmor::core::cro;
using velmor::base::Bytes;

// Turns the bytes of a module file into a CroInfo, or refuses the file as a whole. parse_cro
// checks the magic, slices all six tables through read_cro_table, and decodes entries once every
// table is known to lie inside the file, so the field reads inside an entry need no checks of
// their own. Names and anonymous imports are reached through further offsets and are bounded
// separately. The tag resolvers work later, on the segments that a parse produced.
constexpr std::uint32_t MAGIC_END = format::HEADER_MAGIC + 4;
constexpr std::string_view CRO_MAGIC = "CRO0";
// Anonymous import fields of an import module entry.
constexpr std::uint32_t IMPORT_MODULE_NAME = 0;
constexpr std::uint32_t IMPORT_MODULE_ANONYMOUS = 12;
constexpr std::uint32_t IMPORT_MODULE_ANONYMOUS_COUNT = 16;
// Text a parse may copy, as a multiple of the file's size (plus a little for tiny files): the
// tables of a real module copy far less, and the bound keeps a file whose many entries point
// at one long name from making the parse quadratic.
constexpr std::uint64_t TEXT_PER_FILE_BYTE = 4;
// With this, a file of 1,000 bytes may copy 4,000 + 65,536 = 69,536 bytes of text.
constexpr std::uint64_t TEXT_SLACK = 0x10000;

// Does no bounds check: the caller must know that four bytes lie at the position.
std::uint32_t cro_u32(Bytes entry, std::size_t at) {
  return velmor::base::load_le<std::uint32_t>(entry.data() + at);
}

struct TextBudget {
  std::uint64_t left;
  bool take(const std::string& text) {
    // Compared before subtracting, since the unsigned remainder would otherwise wrap to a huge
    // allowance.
    if (text.size() > left) return false;
    left -= text.size();
    return true;
  }
};

}  // namespace

std::optional<std::vector<Bytes>> read_cro_table(Bytes file, std::uint32_t offset_field,
                                                 std::uint32_t count_field,
                                                 std::uint32_t entry_size) {
  const auto offset = velmor::base::read_le<std::uint32_t>(file, offset_field);
  const auto count = velmor::base::read_le<std::uint32_t>(file, count_field);
  if (!offset || !count) return std::nullopt;
  std::vector<Bytes> entries;
  // An empty table is accepted before its offset is looked at, so the offset may then hold
  // anything.
  if (*count == 0) return entries;
  // Multiplied in 64 bits: a count of 0x40000000 with 4-byte entries is 0x100000000, which in 32
  // bits would become 0 and pass the check below.
  const std::uint64_t length = std::uint64_t{*count} * entry_size;
  const auto table = velmor::base::sub_bytes(file, *offset, length);
  if (!table) return std::nullopt;
  // Reserved after the length check, so a made-up count cannot ask for more entries than the file
  // has room for.
  entries.reserve(*count);
  for (std::uint64_t at = 0; at < length; at += entry_size) {
    entries.push_back(table->subspan(static_cast<std::size_t>(at), entry_size));
  }
  return entries;
}

std::string read_cro_string(Bytes file, std::uint32_t offset) {
  if (offset >= file.size()) return {};
  const Bytes rest = file.subspan(offset);
  const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  return velmor::base::utf8_lossy(rest.first(static_cast<std::size_t>(end - rest.begin())));
}

std::vector<CroPatch> parse_cro_patches(std::span<const Bytes> entries) {
  std::vector<CroPatch> patches;
  patches.reserve(entries.size());
  // Each entry must hold at least 12 bytes; nothing here checks it.
  for (const Bytes e : entries) {
    patches.push_back(
        {.location = cro_u32(e, 0), .target_segment = e[5], .addend = cro_u32(e, 8), .type = e[4]});
  }
  return patches;
}

// Tag 0x123 means segment 3, offset 0x12; with that segment at 0x1000 the answer is 0x1012. An
// offset equal to the size is already outside, so an empty segment resolves nothing.
std::optional<std::uint32_t> resolve_tag(std::span<const CroSegment> segments, std::uint32_t tag) {
  const std::uint32_t index = tag & 0xF;
  const std::uint32_t offset = tag >> 4;
  if (index >= segments.size() || offset >= segments[index].size) return std::nullopt;
  return segments[index].offset + offset;
}

std::optional<std::uint32_t> resolve_code_tag(std::span<const CroSegment> segments,
                                              std::uint32_t tag) {
  const std::uint32_t index = tag & 0xF;
  // The index is checked here too, because the segment's type is read before resolve_tag gets to
  // its own check.
  if (index >= segments.size() || segments[index].type != SEGMENT_CODE) return std::nullopt;
  return resolve_tag(segments, tag);
}

std::optional<CroInfo> parse_cro(Bytes file) {
  if (file.size() < MAGIC_END ||
      !std::equal(CRO_MAGIC.begin(), CRO_MAGIC.end(), file.begin() + format::HEADER_MAGIC)) {
    return std::nullopt;
  }
  // In each of these tables the count field follows four bytes after the offset field, so one
  // position describes both.
  const auto table = [file](std::uint32_t slot, std::uint32_t entry_size) {
    return read_cro_table(file, slot, slot + 4, entry_size);
  };
  const auto segments = table(format::SEGMENT_TABLE, format::SEGMENT_ENTRY_SIZE);
  const auto named = table(format::NAMED_EXPORTS, 8);
  const auto indexed = table(format::INDEXED_EXPORTS, 4);
  const auto modules = table(format::IMPORT_MODULES, format::IMPORT_MODULE_ENTRY_SIZE);
  const auto import_patches = table(format::EXTERNAL_RELOCATIONS, format::RELOCATION_ENTRY_SIZE);
  const auto relocations = table(format::INTERNAL_RELOCATIONS, format::RELOCATION_ENTRY_SIZE);
  if (!segments || !named || !indexed || !modules || !import_patches || !relocations) {
    return std::nullopt;
  }

  // One allowance for the whole parse, charged for each export name and again for each anonymous
  // import, which stores its own copy of the module's name.
  TextBudget budget{TEXT_PER_FILE_BYTE * file.size() + TEXT_SLACK};
  CroInfo info;
  for (const Bytes e : *segments) {
    info.segments.push_back({cro_u32(e, 0), cro_u32(e, 4), cro_u32(e, 8)});
  }
  for (const Bytes e : *named) {
    std::string name = read_cro_string(file, cro_u32(e, 0));
    if (!budget.take(name)) return std::nullopt;
    info.named_exports.push_back({std::move(name), cro_u32(e, 4)});
  }
  for (const Bytes e : *indexed) info.indexed_exports.push_back(cro_u32(e, 0));
  info.relocations = parse_cro_patches(*relocations);
  info.import_patches = parse_cro_patches(*import_patches);

  // Entries of a well-formed file do not overlap, so no more anonymous imports than the file
  // holds are read, however many the import modules claim together.
  std::uint64_t anonymous_left = file.size() / format::IMPORT_ENTRY_SIZE;
  for (const Bytes m : *modules) {
    const std::string module = read_cro_string(file, cro_u32(m, IMPORT_MODULE_NAME));
    const std::uint32_t first = cro_u32(m, IMPORT_MODULE_ANONYMOUS);
    const std::uint32_t count = cro_u32(m, IMPORT_MODULE_ANONYMOUS_COUNT);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Kept in 64 bits so that a large start or count runs past the end of the file and is
      // refused, instead of wrapping round to its beginning.
      const std::uint64_t at = std::uint64_t{first} + std::uint64_t{i} * format::IMPORT_ENTRY_SIZE;
      const auto tag = velmor::base::read_le<std::uint32_t>(file, at);
      // The counter is compared before it is lowered: with two left, two imports pass and a third
      // refuses the file. A tag that cannot be read ends the parse the same way, so no partial
      // list is returned.
      if (!tag || anonymous_left-- == 0 || !budget.take(module)) return std::nullopt;
      info.anonymous_imports.push_back({module, *tag});
    }
  }
  info.name = read_cro_string(file, cro_u32(file, format::MODULE_NAME));
  return info;
}

}  // namespace castforge::cro
