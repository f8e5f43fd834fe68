// Loading, linking and unloading modules, and the two guest lists of loaded modules.
#pragma once

#include <cstdint>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/cro/cro_format.hpp"
#include "velmor-core/src/services/ldr_ro/ldr_ro.hpp"

namespace velmor::core::cro {

// Points every external relocation of the module at its own unresolved-import handler and
// marks every batch unresolved.
void cro_reset_imports(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t size);

// Applies the batch at `batch` of the module at base with the symbol's address, then writes
// `resolved` to the batch's resolved byte. At most 4097 entries.
void cro_apply_batch(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t batch,
                     std::uint32_t symbol, std::uint8_t resolved);

struct LinkRequest {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::uint32_t data_address = 0;
  std::uint32_t data_size = 0;
  std::uint32_t bss_address = 0;
  std::uint32_t bss_size = 0;
  bool auto_link = false;
  std::uint32_t fix_level = 0;
};

// Trims the module's header for a fix level of 1 to 3 and answers the fixed size; any other
// level writes nothing and answers 0.
std::uint32_t cro_fix(memory::GuestMemory& memory, std::uint32_t base, std::uint32_t size,
                      std::uint32_t fix_level);

class CroLoader {
 public:
  static base::Status<CroError> init_static_module(services::LdrRo& state,
                                                   memory::GuestMemory& memory,
                                                   std::uint32_t address, std::uint32_t size);
  // Lays out the module already placed at base, links it and answers the fixed size.
  static base::Result<std::uint32_t, CroError> link(services::LdrRo& state,
                                                    memory::GuestMemory& memory,
                                                    const LinkRequest& request);
  static void unload(services::LdrRo& state, memory::GuestMemory& memory, std::uint32_t address);
};

}  // namespace velmor::core::cro
