// Loading and linking a module, the guest module lists, and unloading.
#include "velmor-core/src/cro/cro_loader.hpp"

#include <algorithm>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/cro/cro_imports.hpp"
#include "velmor-core/src/cro/cro_layout.hpp"
#include "velmor-core/src/cro/cro_log.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::cro {
namespace {

LoadedCro make_record(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t size,
                      bool auto_link) {
  CroExports exports = cro_collect_exports(memory, base, size);
  LoadedCro record;
  record.name = cro_module_name(memory, base);
  record.indexed_exports = std::move(exports.indexed_exports);
  record.segment_bases = cro_segment_bases(memory, base, size);
  record.named_exports = std::move(exports.named_exports);
  record.base = base;
  record.size = size;
  record.auto_link = auto_link;
  return record;
}

void append_to_list(memory::GuestMemory& memory, std::uint32_t static_module, std::uint32_t base,
                    bool auto_link) {
  const std::uint32_t list = static_module + (auto_link ? HEADER_NEXT : HEADER_PREVIOUS);
  std::uint32_t head = memory.read_u32(list);
  if (head != 0) {
    const std::uint32_t tail = memory.read_u32(head + HEADER_PREVIOUS);
    memory.write_u32(tail + HEADER_NEXT, base);
    memory.write_u32(base + HEADER_PREVIOUS, tail);
  } else {
    memory.write_u32(list, base);
    head = base;
  }
  memory.write_u32(head + HEADER_PREVIOUS, base);
  memory.write_u32(base + HEADER_NEXT, 0);
}

void remove_from_list(memory::GuestMemory& memory, std::uint32_t c, std::uint32_t a) {
  const std::uint32_t next = memory.read_u32(a + HEADER_NEXT);
  const std::uint32_t previous = memory.read_u32(a + HEADER_PREVIOUS);
  if (previous == 0) return;
  std::uint32_t head_field = 0;
  if (memory.read_u32(c + HEADER_NEXT) == a) {
    head_field = HEADER_NEXT;
  } else if (memory.read_u32(c + HEADER_PREVIOUS) == a) {
    head_field = HEADER_PREVIOUS;
  }
  if (head_field != 0) {
    if (next != 0) memory.write_u32(next + HEADER_PREVIOUS, previous);
    memory.write_u32(c + head_field, next);
  } else if (next != 0) {
    memory.write_u32(previous + HEADER_NEXT, next);
    memory.write_u32(next + HEADER_PREVIOUS, previous);
  } else {
    // The tail of a list, not its head: the head's 0x8C named it.
    memory.write_u32(previous + HEADER_NEXT, 0);
    for (const std::uint32_t field : {HEADER_NEXT, HEADER_PREVIOUS}) {
      const std::uint32_t head = memory.read_u32(c + field);
      if (head != 0 && memory.read_u32(head + HEADER_PREVIOUS) == a) {
        memory.write_u32(head + HEADER_PREVIOUS, previous);
      }
    }
  }
  memory.write_u32(a + HEADER_NEXT, 0);
  memory.write_u32(a + HEADER_PREVIOUS, 0);
}

// Step 6: the new module's named imports, against auto-linked exporters in load order.
void bind_own_named_imports(services::LdrRo& state, memory::GuestMemory& memory,
                            const LoadedCro& module) {
  for_each_named_import(memory, module, [&](const std::string& name, std::uint32_t batch) {
    if (batch_is_bound(memory, batch)) return;
    for (const LoadedCro& exporter : state.modules) {
      if (!exporter.auto_link || exporter.named_exports.empty()) continue;
      if (const auto it = exporter.named_exports.find(name); it != exporter.named_exports.end()) {
        cro_apply_batch(memory, module.base, batch, it->second, 1);
        return;
      }
    }
    if (state.unresolved.size() < services::UNRESOLVED_MAX) state.unresolved.push_back(name);
  });
}

// Step 7: the new module's import modules, against the first record of each name.
void bind_own_module_imports(services::LdrRo& state, memory::GuestMemory& memory,
                             const LoadedCro& module) {
  for_each_import_module(memory, module, [&](const std::string& name, std::uint32_t entry) {
    const auto exporter = std::ranges::find(state.modules, name, &LoadedCro::name);
    if (exporter != state.modules.end()) bind_module_imports(memory, module, entry, *exporter);
  });
}

// Step 8: the imports of every other module that the new module serves.
void bind_others(services::LdrRo& state, memory::GuestMemory& memory, std::size_t n) {
  const LoadedCro& module = state.modules[n];
  for (std::size_t i = 0; i < state.modules.size(); ++i) {
    if (i == n) continue;
    const LoadedCro& other = state.modules[i];
    for_each_named_import(memory, other, [&](const std::string& name, std::uint32_t batch) {
      if (batch_is_bound(memory, batch)) return;
      if (const auto it = module.named_exports.find(name); it != module.named_exports.end()) {
        cro_apply_batch(memory, other.base, batch, it->second, 1);
      }
    });
    for_each_import_module(memory, other, [&](const std::string& name, std::uint32_t entry) {
      if (name == module.name) bind_module_imports(memory, other, entry, module);
    });
  }
}

void unbind_from(services::LdrRo& state, memory::GuestMemory& memory, const LoadedCro& removed) {
  for (const LoadedCro& other : state.modules) {
    if (!other.auto_link) continue;
    const std::uint32_t handler =
        resolve_tag(memory, other.base, memory.read_u32(other.base + HEADER_HANDLER)).value_or(0);
    for_each_named_import(memory, other, [&](const std::string& name, std::uint32_t batch) {
      if (removed.named_exports.contains(name) && batch_is_bound(memory, batch)) {
        cro_apply_batch(memory, other.base, batch, handler, 0);
      }
    });
    for_each_import_module(memory, other, [&](const std::string& name, std::uint32_t entry) {
      if (name == removed.name) unbind_module_imports(memory, other, entry, handler);
    });
  }
}

void undo_layout(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t size) {
  cro_rebase_link_tables(memory, base, size, false);
  const std::uint32_t count =
      entries_within(base, size, memory.read_u32(base + SEGMENT_TABLE),
                     memory.read_u32(base + SEGMENT_TABLE + 4), SEGMENT_ENTRY_SIZE);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto segment = cro_read_segment(memory, base, i);
    if (!segment) continue;
    if (segment->kind == CroSegmentKind::Bss) {
      segment->offset = 0;
    } else if (segment->offset != 0) {
      segment->offset -= base;
    }
    cro_write_segment(memory, base, i, *segment);
  }
  auto restore = [&](std::uint32_t field) {
    const std::uint32_t value = memory.read_u32(base + field);
    if (value != 0) memory.write_u32(base + field, value - base);
  };
  restore(HEADER_OFFSET_FIELD);
  restore(HEADER_CODE_OFFSET);
  restore(HEADER_DATA_OFFSET);
  for (std::uint32_t o = SLOT_FIRST; o <= SLOT_LAST; o += 8) restore(o);
  memory.write_u32(base + HEADER_FIXED_SIZE, 0);
}

}  // namespace

std::uint32_t cro_fix(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t size,
                      std::uint32_t fix_level) {
  std::uint32_t threshold = 0;
  switch (fix_level) {
    case 1:
      threshold = 0x120;
      break;
    case 2:
      threshold = 0xF0;
      break;
    case 3:
      threshold = 0xD0;
      break;
    default:
      return 0;
  }
  std::uint32_t end =
      memory.read_u32(base + HEADER_CODE_OFFSET) + memory.read_u32(base + HEADER_CODE_SIZE);
  for (std::uint32_t slot = 0; slot < SLOT_COUNT; ++slot) {
    const std::uint32_t o = SLOT_FIRST + 8 * slot;
    if (o >= threshold) {
      memory.write_u32(base + o + 4, 0);
      continue;
    }
    const std::uint32_t count = memory.read_u32(base + o + 4);
    if (count != 0) {
      end = std::max(end, memory.read_u32(base + o) + SLOT_ENTRY_SIZES[slot] * count);
    }
  }
  // Rounding a distance near 4 GiB up to pages would wrap in 32 bits.
  const std::uint64_t distance = end < base ? 0 : std::uint64_t{end - base};
  const std::uint64_t rounded = (distance + 0xFFF) & ~std::uint64_t{0xFFF};
  const auto fixed = static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, size));
  for (std::uint32_t o = threshold; o <= SLOT_LAST; o += 8) {
    memory.write_u32(base + o, base + fixed);
  }
  memory.write_u32(base + HEADER_FIXED_SIZE, fixed);
  return fixed;
}

base::Status<CroError> CroLoader::init_static_module(services::LdrRo& state,
                                                     memory::GuestMemory& memory,
                                                     std::uint32_t address, std::uint32_t size) {
  const LayoutRequest request{.base = address, .size = size, .is_static = true};
  if (auto laid_out = cro_layout(memory, request); !laid_out) return laid_out;
  cro_reset_imports(memory, address, size);
  LoadedCro record = make_record(memory, address, size, true);
  memory.write_u32(address + HEADER_NEXT, 0);
  memory.write_u32(address + HEADER_PREVIOUS, 0);
  cro_log().info("ldr:ro: static module '{}' at 0x{:08X} exports {} named symbols", record.name,
                 address, record.named_exports.size());
  state.static_module = address;
  state.modules.push_back(std::move(record));
  return {};
}

base::Result<std::uint32_t, CroError> CroLoader::link(services::LdrRo& state,
                                                      memory::GuestMemory& memory,
                                                      const LinkRequest& r) {
  const LayoutRequest request{.base = r.base,
                              .size = r.size,
                              .data_address = r.data_address,
                              .data_size = r.data_size,
                              .bss_address = r.bss_address,
                              .bss_size = r.bss_size,
                              .is_static = false};
  if (auto laid_out = cro_layout(memory, request); !laid_out) {
    return std::unexpected(laid_out.error());
  }
  cro_reset_imports(memory, r.base, r.size);
  state.modules.push_back(make_record(memory, r.base, r.size, r.auto_link));
  const std::size_t n = state.modules.size() - 1;
  if (state.static_module) append_to_list(memory, *state.static_module, r.base, r.auto_link);
  bind_own_named_imports(state, memory, state.modules[n]);
  bind_own_module_imports(state, memory, state.modules[n]);
  bind_others(state, memory, n);
  cro_log().debug("ldr:ro: loaded '{}' at 0x{:08X} ({} exports, {} modules linked)",
                  state.modules[n].name, r.base, state.modules[n].named_exports.size(),
                  state.modules.size());
  return cro_fix(memory, r.base, r.size, r.fix_level);
}

void CroLoader::unload(services::LdrRo& state, memory::GuestMemory& memory, std::uint32_t address) {
  const auto it = std::ranges::find(state.modules, address, &LoadedCro::base);
  if (it == state.modules.end()) return;
  const LoadedCro removed = std::move(*it);
  state.modules.erase(it);
  cro_log().debug("ldr:ro: unloaded '{}'", removed.name);
  unbind_from(state, memory, removed);
  if (state.static_module) remove_from_list(memory, *state.static_module, address);
  undo_layout(memory, address, removed.size);
}

}  // namespace velmor::core::cro
