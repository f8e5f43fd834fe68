// Walks over a module's import tables, binding and unbinding their batches.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "velmor-core/src/cro/loaded_cro.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::cro {

// Calls f(name, batch) for each named import of the importer with a batch.
void for_each_named_import(memory::GuestMemory& memory, const LoadedCro& importer,
                           const std::function<void(const std::string&, std::uint32_t)>& f);
// Calls f(exporter name, entry address) for each import-module entry of the importer.
void for_each_import_module(memory::GuestMemory& memory, const LoadedCro& importer,
                            const std::function<void(const std::string&, std::uint32_t)>& f);

[[nodiscard]] bool batch_is_bound(memory::GuestMemory& memory, std::uint32_t batch);

// Binds the open indexed and anonymous imports of one import-module entry to the exporter;
// indexes and segments outside the exporter are left alone.
void bind_module_imports(memory::GuestMemory& memory, const LoadedCro& importer,
                         std::uint32_t entry, const LoadedCro& exporter);
// Points the bound imports of one import-module entry back at the handler.
void unbind_module_imports(memory::GuestMemory& memory, const LoadedCro& importer,
                           std::uint32_t entry, std::uint32_t handler);

}  // namespace velmor::core::cro
