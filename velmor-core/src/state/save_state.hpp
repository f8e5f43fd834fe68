// The record in the first block of a state file: the CPU, the kernel, every service, the open
// files, the code modules, the GPU, the memory map and the System's run state, 23 fields one
// after another with nothing between them.
#pragma once

#include <filesystem>
#include <memory>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/services/fs/open_files_saved.hpp"
#include "velmor-core/src/services/service_states.hpp"
#include "velmor-core/src/state/run_state.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-gpu/src/gpu_state.hpp"
#include "velmor-memory/snapshot.hpp"

namespace velmor::core::state {

// What a save writes: the running System's parts by reference (fields 1 to 18 and 20) and the
// values the save built (19, 21, 22, 23).
struct SaveStateView {
  const cpu::Cpu& cpu;
  const kernel::Kernel& kernel;
  const services::ServiceStates& services;
  const services::SavedOpenFiles& open_files;
  const gpu::GpuState& gpu;
  const memory::MemorySnapshot& memory;
  const RunState& run;
};

// A decoded record, every field owned. `services` holds fields 3 to 18 and 20 (ldr_ro); its
// members no field carries are as a new services record has them.
struct SaveState {
  cpu::Cpu cpu;
  std::unique_ptr<kernel::Kernel> kernel;
  services::ServiceStates services;
  services::SavedOpenFiles open_files;
  gpu::GpuState gpu;
  memory::MemorySnapshot memory;
  RunState run;

  [[nodiscard]] SaveStateView view() const {
    return {cpu, *kernel, services, open_files, gpu, memory, run};
  }
};

// Fields 1 to 23 in order; the first field that fails ends the writing with its error.
base::Status<base::WireError> write_save_state(base::WireWriter& w, const SaveStateView& state);
// Fields 1 to 23 in order; bytes after field 23 are left unread. Host paths of the file-system
// service are read under `storage_root`; a local-wireless connect waiting on a thread the read
// kernel lacks is refused.
[[nodiscard]] base::Result<SaveState, base::WireError> read_save_state(
    base::WireReader& r, const std::filesystem::path& storage_root);

}  // namespace velmor::core::state
