// Turning a module image in guest memory into a placed module: the magic, the rebased header
// and tables, segment placement, internal relocations and the module's exports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/cro/cro_format.hpp"

namespace velmor::core::cro {

struct CroExports {
  std::map<std::string, std::uint32_t> named_exports;
  std::vector<std::uint32_t> indexed_exports;
};

// The buffers of a load request and whether the module is the static one.
struct LayoutRequest {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::uint32_t data_address = 0;
  std::uint32_t data_size = 0;
  std::uint32_t bss_address = 0;
  std::uint32_t bss_size = 0;
  bool is_static = false;
};

[[nodiscard]] std::optional<CroSegment> cro_read_segment(memory::GuestMemory& memory,
                                                         std::uint32_t base, std::uint32_t index);
void cro_write_segment(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t index,
                       const CroSegment& segment);

// Adds base to (add) or subtracts it from each listed field of every entry of the table whose
// offset and count sit at the given header fields; zero fields stay zero. Only entries inside
// the module of `size` bytes are visited.
void cro_rebase_table(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t size,
                      std::uint32_t offset_field, std::uint32_t count_field,
                      std::uint32_t entry_size, std::span<const std::uint32_t> fields, bool add);
// The five import and export tables the layout rebases and unloading restores.
void cro_rebase_link_tables(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t size,
                            bool add);

[[nodiscard]] base::Status<CroError> cro_layout(memory::GuestMemory& memory,
                                                const LayoutRequest& request);

void cro_apply_relocation(memory::GuestMemory& memory, std::uint32_t place, CroRelocationKind kind,
                          std::uint32_t addend, std::uint32_t symbol, std::uint32_t target);

[[nodiscard]] CroExports cro_collect_exports(memory::GuestMemory& memory, std::uint32_t base,
                                             std::uint32_t size);
[[nodiscard]] std::vector<std::uint32_t> cro_segment_bases(memory::GuestMemory& memory,
                                                           std::uint32_t base, std::uint32_t size);

// The module name at header 0xC0, empty when that field is 0.
[[nodiscard]] std::string cro_module_name(memory::GuestMemory& memory, std::uint32_t base);

}  // namespace velmor::core::cro
