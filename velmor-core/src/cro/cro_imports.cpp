// External relocations: resetting a module's imports to its handler and applying batches.
#include "velmor-core/src/cro/cro_imports.hpp"

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/cro/cro_layout.hpp"
#include "velmor-core/src/cro/cro_loader.hpp"
#include "velmor-core/src/cro/cro_log.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::cro {
namespace {

// Points a module's external references at another module's symbols, or back at the module's own
// handler. References come in batches, runs of relocation entries that take the same symbol and
// end at an entry with a non-zero byte 5. Byte 6 of the first entry says whether the batch is
// bound; binding and unbinding go by that guest byte, and no host state is kept. The walks take
// table addresses from guest memory as they stand, so layout must have rebased them first.
constexpr std::uint32_t BATCH_SPAN = 0xC000;  // 4096 entries past the first

// Address 0 means the import has no batch; it counts as neither open nor bound, so binding and
// unbinding both pass over it.
bool batch_open(memory::GuestMemory& memory, std::uint32_t batch) {
  return batch != 0 && memory.read_u8(batch + 6) == 0;
}
bool batch_bound(memory::GuestMemory& memory, std::uint32_t batch) {
  return batch != 0 && memory.read_u8(batch + 6) != 0;
}

// Walks the indexed and anonymous imports of one import-module entry of the importer.
template <class F>
void for_each_module_import(memory::GuestMemory& memory, const LoadedCro& importer,
                            std::uint32_t entry, F&& f) {
  // The entry holds the name address at 0, the indexed table and its count at 4 and 8, and the
  // anonymous table and its count at 12 and 16.
  const std::uint32_t indexed = memory.read_u32(entry + 4);
  const std::uint32_t indexed_count = entries_within(importer.base, importer.size, indexed,
                                                     memory.read_u32(entry + 8), IMPORT_ENTRY_SIZE);
  for (std::uint32_t i = 0; i < indexed_count; ++i) {
    const std::uint32_t at = indexed + IMPORT_ENTRY_SIZE * i;
    f(false, memory.read_u32(at), memory.read_u32(at + 4));
  }
  const std::uint32_t anonymous = memory.read_u32(entry + 12);
  const std::uint32_t anonymous_count = entries_within(
      importer.base, importer.size, anonymous, memory.read_u32(entry + 16), IMPORT_ENTRY_SIZE);
  for (std::uint32_t i = 0; i < anonymous_count; ++i) {
    const std::uint32_t at = anonymous + IMPORT_ENTRY_SIZE * i;
    // The flag tells f how to read the key: an export index for indexed imports, a segment tag for
    // anonymous ones.
    f(true, memory.read_u32(at), memory.read_u32(at + 4));
  }
}

}  // namespace

void cro_reset_imports(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t size) {
  // The header field holds a segment tag, not an address, so it resolves properly only after the
  // segments are placed. A tag that does not resolve gives 0, and then no word is patched but the
  // bound marks are still cleared.
  const std::uint32_t handler =
      resolve_tag(memory, base, memory.read_u32(base + HEADER_HANDLER)).value_or(0);
  const std::uint32_t table = memory.read_u32(base + EXTERNAL_RELOCATIONS);
  const std::uint32_t count = entries_within(
      base, size, table, memory.read_u32(base + EXTERNAL_RELOCATIONS + 4), RELOCATION_ENTRY_SIZE);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t entry = table + RELOCATION_ENTRY_SIZE * i;
    if (handler != 0) {
      if (const auto target = resolve_tag(memory, base, memory.read_u32(entry))) {
        cro_apply_relocation(memory, *target, relocation_kind(memory.read_u8(entry + 4)),
                             memory.read_u32(entry + 8), handler, *target);
      }
    }
    // Cleared in each entry because this walk goes through the table without knowing where batches
    // begin; batch_open and batch_bound look only at a batch's first entry.
    memory.write_u8(entry + 6, 0);
  }
}

void cro_apply_batch(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t batch,
                     std::uint32_t symbol, std::uint8_t resolved) {
  for (std::uint32_t entry = batch;;) {
    // An entry whose tag does not resolve is skipped and the rest of the batch is still patched.
    if (const auto target = resolve_tag(memory, base, memory.read_u32(entry))) {
      cro_apply_relocation(memory, *target, relocation_kind(memory.read_u8(entry + 4)),
                           memory.read_u32(entry + 8), symbol, *target);
    }
    // Tested after patching, since the entry that carries the end marker belongs to the batch.
    if (memory.read_u8(entry + 5) != 0) break;
    entry += RELOCATION_ENTRY_SIZE;
    // Stops a batch without an end marker from running on through guest memory. The entry at
    // exactly 0xC000 is still patched, which makes 4097 entries at most.
    if (entry - batch > BATCH_SPAN) {
      cro_log().warn("CRO relocation batch at 0x{:08X} has no end marker", batch);
      break;
    }
  }
  // Reached from both breaks, so a batch cut off by the span limit is marked like a complete one.
  memory.write_u8(batch + 6, resolved);
}

void bind_module_imports(memory::GuestMemory& memory, const LoadedCro& importer,
                         std::uint32_t entry, const LoadedCro& exporter) {
  for_each_module_import(
      memory, importer, entry, [&](bool anonymous, std::uint32_t key, std::uint32_t batch) {
        if (!batch_open(memory, batch)) return;
        if (!anonymous) {
          // The batch stays open, so a later call with another exporter can still bind it.
          if (key >= exporter.indexed_exports.size()) return;
          cro_apply_batch(memory, importer.base, batch, exporter.indexed_exports[key], 1);
          return;
        }
        if ((key & 0xF) >= exporter.segment_bases.size()) return;
        // With key 0x1201 and segment 1 at 0x500000, the symbol is 0x500000 + 0x120 = 0x500120.
        cro_apply_batch(memory, importer.base, batch,
                        exporter.segment_bases[key & 0xF] + (key >> 4), 1);
      });
}

void unbind_module_imports(memory::GuestMemory& memory, const LoadedCro& importer,
                           std::uint32_t entry, std::uint32_t handler) {
  for_each_module_import(memory, importer, entry, [&](bool, std::uint32_t, std::uint32_t batch) {
    if (batch_bound(memory, batch)) {
      cro_apply_batch(memory, importer.base, batch, handler, 0);
    }
  });
}

// Reports open and bound batches alike; a caller that needs one sort tells them apart with
// batch_is_bound. An import without a name address is passed on with an empty name.
void for_each_named_import(memory::GuestMemory& memory, const LoadedCro& importer,
                           const std::function<void(const std::string&, std::uint32_t)>& f) {
  const std::uint32_t table = memory.read_u32(importer.base + NAMED_IMPORTS);
  const std::uint32_t count =
      entries_within(importer.base, importer.size, table,
                     memory.read_u32(importer.base + NAMED_IMPORTS + 4), IMPORT_ENTRY_SIZE);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t at = table + IMPORT_ENTRY_SIZE * i;
    const std::uint32_t batch = memory.read_u32(at + 4);
    if (batch == 0) continue;
    const std::uint32_t name_address = memory.read_u32(at);
    f(name_address == 0 ? std::string{} : memory.read_cstring(name_address, MODULE_NAME_MAX),
      batch);
  }
}

// The entry address handed to f is what bind_module_imports and unbind_module_imports take as
// `entry`, once the caller has matched the name to a module.
void for_each_import_module(memory::GuestMemory& memory, const LoadedCro& importer,
                            const std::function<void(const std::string&, std::uint32_t)>& f) {
  const std::uint32_t table = memory.read_u32(importer.base + IMPORT_MODULES);
  const std::uint32_t count =
      entries_within(importer.base, importer.size, table,
                     memory.read_u32(importer.base + IMPORT_MODULES + 4), IMPORT_MODULE_ENTRY_SIZE);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t entry = table + IMPORT_MODULE_ENTRY_SIZE * i;
    const std::uint32_t name_address = memory.read_u32(entry);
    f(name_address == 0 ? std::string{} : memory.read_cstring(name_address, MODULE_NAME_MAX),
      entry);
  }
}

bool batch_is_bound(memory::GuestMemory& memory, std::uint32_t batch) {
  return batch_bound(memory, batch);
}

}  // namespace velmor::core::cro
