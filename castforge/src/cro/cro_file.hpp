// A relocatable code module file as the recompiler keeps it: its name, segment table, exports,
// relocation and import patches and anonymous imports, read from the file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"

namespace castforge::cro {

// The segment type of code; no other type is told apart.
inline constexpr std::uint32_t SEGMENT_CODE = 0;

struct CroSegment {
  std::uint32_t offset = 0;  // from the start of the file
  std::uint32_t size = 0;
  std::uint32_t type = 0;
  friend bool operator==(const CroSegment&, const CroSegment&) = default;
};

struct CroPatch {
  std::uint32_t location = 0;  // a segment tag: where the patch writes
  std::uint32_t target_segment = 0;
  std::uint32_t addend = 0;
  std::uint8_t type = 0;
  friend bool operator==(const CroPatch&, const CroPatch&) = default;
};

struct CroNamedExport {
  std::string name;
  std::uint32_t tag = 0;
  friend bool operator==(const CroNamedExport&, const CroNamedExport&) = default;
};

// An export of the named module that this one imports without a name.
struct CroAnonymousImport {
  std::string module;
  std::uint32_t tag = 0;  // a segment tag in that module
  friend bool operator==(const CroAnonymousImport&, const CroAnonymousImport&) = default;
};

struct CroInfo {
  std::string name;
  std::vector<CroSegment> segments;
  std::vector<CroNamedExport> named_exports;
  std::vector<std::uint32_t> indexed_exports;
  std::vector<CroPatch> relocations;
  std::vector<CroPatch> import_patches;
  std::vector<CroAnonymousImport> anonymous_imports;
};

// The module, or nothing when the file is shorter than its magic, the magic is not "CRO0", a
// table does not fit in the file or an anonymous import entry lies past its end.
[[nodiscard]] std::optional<CroInfo> parse_cro(velmor::base::Bytes file);

// The entries of the table whose offset and count fields sit at the given positions; nothing
// when the fields or, for a count above 0, the entries do not fit in the file.
[[nodiscard]] std::optional<std::vector<velmor::base::Bytes>> read_cro_table(
    velmor::base::Bytes file, std::uint32_t offset_field, std::uint32_t count_field,
    std::uint32_t entry_size);

// The text from the offset up to the first NUL or the end, invalid UTF-8 replaced; empty from
// an offset past the end.
[[nodiscard]] std::string read_cro_string(velmor::base::Bytes file, std::uint32_t offset);

// 12-byte entries: location tag, type at +4, target segment at +5, addend at +8.
[[nodiscard]] std::vector<CroPatch> parse_cro_patches(std::span<const velmor::base::Bytes> entries);

// Where a segment tag points (segment index in bits 0-3, offset above) when the index and the
// offset lie inside the table and the segment; 32-bit sums.
[[nodiscard]] std::optional<std::uint32_t> resolve_tag(std::span<const CroSegment> segments,
                                                       std::uint32_t tag);
// The same, only into a code segment.
[[nodiscard]] std::optional<std::uint32_t> resolve_code_tag(std::span<const CroSegment> segments,
                                                            std::uint32_t tag);

}  // namespace castforge::cro
