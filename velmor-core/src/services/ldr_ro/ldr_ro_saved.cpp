// Writing and reading the saved code-module registry.
#include "velmor-core/src/services/ldr_ro/ldr_ro_saved.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "velmor-core/src/kernel/kernel_saved.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {
namespace {

// Turns the code-module registry into a flat byte stream and back. The stream holds no field
// names, so each reader takes its values in exactly the order the matching writer put them, and a
// change on one side needs the same change on the other. Lists are a varint count followed by
// their elements. A failed read leaves its function at once, and the error passes up through the
// nested readers to the caller of read_ldr_ro_state.
base::Result<std::map<std::string, std::uint32_t>, base::WireError> read_named_exports(
    base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::map<std::string, std::uint32_t> exports;
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(std::string name, r.take_string());
    VELMOR_TRY(const std::uint32_t address, r.take_u32());
    // A name that comes twice keeps its last address, so the map can end with fewer entries than
    // count.
    exports.insert_or_assign(std::move(name), address);
  }
  return exports;
}

base::Result<std::vector<cro::LoadedCro>, base::WireError> read_modules(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<cro::LoadedCro> modules;
  // The count is read before any element is, so the room taken up front goes through
  // list_reservation with MODULE_RESERVATION; push_back can still grow the vector past it.
  modules.reserve(r.list_reservation(count, MODULE_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(cro::LoadedCro module, read_loaded_cro(r));
    modules.push_back(std::move(module));
  }
  return modules;
}

base::Result<std::vector<std::string>, base::WireError> read_names(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<std::string> names;
  names.reserve(r.list_reservation(count, MODULE_NAME_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(std::string name, r.take_string());
    names.push_back(std::move(name));
  }
  return names;
}

base::Result<std::map<std::uint32_t, ModuleCopy>, base::WireError> read_copies(
    base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::map<std::uint32_t, ModuleCopy> copies;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The mapping address is the map's key and comes ahead of the four fields of its copy.
    VELMOR_TRY(const std::uint32_t mapping, r.take_u32());
    ModuleCopy copy;
    VELMOR_TRY(copy.buffer, r.take_u32());
    VELMOR_TRY(copy.phys, r.take_u32());
    VELMOR_TRY(copy.mapped_size, r.take_u32());
    VELMOR_TRY(copy.size, r.take_u32());
    copies.insert_or_assign(mapping, copy);
  }
  return copies;
}

}  // namespace

void write_loaded_cro(base::WireWriter& w, const cro::LoadedCro& module) {
  w.put_str(module.name);
  w.put_varint(module.base);
  w.put_varint(module.size);
  w.put_varint(module.named_exports.size());
  // The map iterates in name order, so equal modules give equal bytes whatever order their exports
  // were added in.
  for (const auto& [name, address] : module.named_exports) {
    w.put_str(name);
    w.put_varint(address);
  }
  kernel::write_u32_list(w, module.indexed_exports);
  kernel::write_u32_list(w, module.segment_bases);
  w.put_bool(module.auto_link);
}

base::Result<cro::LoadedCro, base::WireError> read_loaded_cro(base::WireReader& r) {
  cro::LoadedCro module;
  VELMOR_TRY(module.name, r.take_string());
  VELMOR_TRY(module.base, r.take_u32());
  VELMOR_TRY(module.size, r.take_u32());
  VELMOR_TRY(module.named_exports, read_named_exports(r));
  VELMOR_TRY(module.indexed_exports, kernel::read_u32_list(r));
  VELMOR_TRY(module.segment_bases, kernel::read_u32_list(r));
  VELMOR_TRY(module.auto_link, r.take_bool());
  return module;
}

base::Status<base::WireError> write_ldr_ro_state(base::WireWriter& w, const LdrRo& state) {
  // No static module is a state of its own, as before a successful Initialize, so it is written as
  // an optional and not as address 0.
  cpu::write_opt_u32(w, state.static_module);
  w.put_varint(state.modules.size());
  for (const cro::LoadedCro& module : state.modules) write_loaded_cro(w, module);
  w.put_varint(state.unresolved.size());
  for (const std::string& name : state.unresolved) w.put_str(name);
  w.put_varint(state.copies.size());
  for (const auto& [mapping, copy] : state.copies) {
    w.put_varint(mapping);
    w.put_varint(copy.buffer);
    w.put_varint(copy.phys);
    w.put_varint(copy.mapped_size);
    w.put_varint(copy.size);
  }
  return {};
}

base::Result<LdrRo, base::WireError> read_ldr_ro_state(base::WireReader& r) {
  // Filled as a local value, so an error halfway through leaves the caller's existing registry
  // untouched.
  LdrRo state;
  VELMOR_TRY(state.static_module, cpu::read_opt_u32(r));
  VELMOR_TRY(state.modules, read_modules(r));
  VELMOR_TRY(state.unresolved, read_names(r));
  VELMOR_TRY(state.copies, read_copies(r));
  return state;
}

}  // namespace velmor::core::services
