// Saving the whole console into a state file and loading one back into the running System.
// A load checks everything that can refuse before it changes anything; installing cannot fail.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmor-base/src/switches.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/services/cam/host_camera_source.hpp"
#include "velmor-core/src/services/dlp/dlp_saved.hpp"
#include "velmor-core/src/services/fs/open_files_saved.hpp"
#include "velmor-core/src/state/run_state.hpp"
#include "velmor-core/src/state/save_state.hpp"
#include "velmor-core/src/state/state_file.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core {

namespace {

// The run loop's own settling time after a checkpoint is abandoned.
constexpr std::uint64_t STATE_SETTLE_TICKS = 0x800;
// The record is far smaller than this; a block asking for more is refused while decoding.
constexpr std::uint32_t RECORD_BLOCK_MOST = 256u << 20;
constexpr const char* WRONG_MEMORY_SIZE = "the console's memory is not the size the state has";

// The GPU whose record a state carries; none for a device that keeps no record (a test's).
gpu::Gpu* recorded_gpu(System& system) {
  return dynamic_cast<gpu::Gpu*>(&system.gpu->gpu());
}

std::array<base::MutableBytes, 4> physical_memories(System& system) {
  const memory::PhysicalMemory& p = system.memory->physical();
  return {p.fcram(), p.vram(), p.dsp_ram(), p.axi_wram()};
}

// Blocks 2 to 5: a block declaring another size than the running memory is refused before it
// is decoded, so each decodes into exactly the memory's size.
base::Result<std::vector<std::uint8_t>, std::string> read_memory_block(state::StateCursor& cursor,
                                                                       std::size_t size) {
  if (const auto declared = state::declared_block_size(cursor); declared && *declared != size) {
    return std::unexpected(WRONG_MEMORY_SIZE);
  }
  VELMOR_TRY(std::vector<std::uint8_t> data, state::read_compressed_block(cursor));
  if (data.size() != size) return std::unexpected(WRONG_MEMORY_SIZE);
  return data;
}

std::string read_failure(base::WireError error) {
  return fmt::format("the state could not be read, {}", base::wire_error_text(error));
}

// What the running services keep through a load: the host storage folder, the installed
// content, the stand-ins' record (a test observer) and the GPU list statistics.
void keep_running_parts(services::ServiceStates& restored, services::ServiceStates& running) {
  restored.fs.storage_root = running.fs.storage_root;
  restored.fs.dlc = std::move(running.fs.dlc);
  restored.periodic_calls = std::move(running.periodic_calls);
  restored.gsp.list_submissions.clear();
  restored.gsp.list_latency_ticks = running.gsp.list_latency_ticks;
  restored.gsp.lists_finished = running.gsp.lists_finished;
  restored.gsp.late_lists = running.gsp.late_lists;
}

}  // namespace

base::Result<std::vector<std::uint8_t>, std::string> System::save_state() {
  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  drain_gpu_events();
  kernel->reschedule = true;
  if (base::env_text("VELMOR_STATE_WRITEBACK") == "1") {
    gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
    gpu->gpu().sync_memory(*memory, kernel->linear_base, 0, 0xFFFFFFFF);
  }

  const services::GameImages images = services::game_images(*this);
  VELMOR_TRY(const services::SavedOpenFiles open_files,
             services::saved_open_files(service_states.fs, images));
  const state::RunState run = state::capture_run_state(*this);
  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  const gpu::Gpu* recorded = recorded_gpu(*this);
  const gpu::GpuState gpu_state = recorded != nullptr ? recorded->saved() : gpu::GpuState{};
  const memory::MemorySnapshot snapshot = memory->snapshot();

  base::WireWriter record;
  const state::SaveStateView view{cpu,      *kernel, service_states, open_files, gpu_state,
                                  snapshot, run};
  if (auto written = state::write_save_state(record, view); !written) {
    return std::unexpected(
        fmt::format("the state could not be written, {}", base::wire_error_text(written.error())));
  }

  std::vector<std::uint8_t> file;
  state::put_state_header(file, kernel->title_id);
  VELMOR_TRY_STATUS(state::put_compressed(file, record.bytes()));
  for (const base::MutableBytes m : physical_memories(*this)) {
    VELMOR_TRY_STATUS(state::put_compressed(file, base::Bytes(m.data(), m.size())));
  }
  return file;
}

base::Status<std::string> System::load_state(base::Bytes file) {
  // The run loop's pending checkpoint is abandoned on every call, as the run loop does.
  reset_busy_check();
  busy_check_tick = std::max(busy_check_tick, cpu.ticks + STATE_SETTLE_TICKS);

  // Checks: nothing of the System changes until all of them passed.
  VELMOR_TRY(state::StateCursor cursor, state::read_state_header(file, kernel->title_id));
  VELMOR_TRY(const std::vector<std::uint8_t> record,
             state::read_compressed_block(cursor, RECORD_BLOCK_MOST));
  base::WireReader reader(record);
  auto decoded = state::read_save_state(reader, service_states.fs.storage_root);
  if (!decoded) return std::unexpected(read_failure(decoded.error()));
  state::SaveState& saved = *decoded;

  const std::array<base::MutableBytes, 4> memories = physical_memories(*this);
  std::array<std::vector<std::uint8_t>, 4> contents;
  for (std::size_t i = 0; i < memories.size(); ++i) {
    VELMOR_TRY(contents[i], read_memory_block(cursor, memories[i].size()));
  }
  const services::GameImages images = services::game_images(*this);
  using OpenFiles = std::map<std::uint32_t, services::fs::OpenFile>;
  VELMOR_TRY(OpenFiles files, services::restored_open_files(saved.open_files, images,
                                                            service_states.fs.storage_root));
  VELMOR_TRY_STATUS(services::check_dlp(saved.services.dlp, *this));
  VELMOR_TRY_STATUS(memory->check_snapshot(saved.memory));
  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  gpu::Gpu* recorded = recorded_gpu(*this);
  if (recorded != nullptr) VELMOR_TRY_STATUS(recorded->check_state(saved.gpu));

  // Installing.
  (void)gpu->take_interrupts();
  for (std::size_t i = 0; i < memories.size(); ++i) {
    std::ranges::copy(contents[i], memories[i].begin());
  }
  // Its surfaces hold the old pictures: written back later they would overwrite the new memory.
  if (gpu::RendererSurfaces* surfaces = gpu->gpu().hardware_renderer()) surfaces->drop_surfaces();
  if (auto restored = memory->restore_snapshot(saved.memory); !restored) {
    base::fatal(fmt::format("a checked memory map was refused: {}", restored.error()));
  }

  cpu = saved.cpu;
  saved.kernel->heap_start = kernel->heap_start;
  kernel = std::move(saved.kernel);

  services::LdrRo restored_modules = std::move(saved.services.ldr_ro);
  saved.services.ldr_ro = std::move(service_states.ldr_ro);
  keep_running_parts(saved.services, service_states);
  service_states = std::move(saved.services);
  service_states.fs.files = std::move(files);

  if (camera_source != nullptr) {
    const auto& ports = service_states.camera.ports;
    camera_source->set_active(
        std::ranges::any_of(ports, [](const auto& p) { return p.capturing; }));
  }
  if (code_source != nullptr) {
    for (const cro::LoadedCro& module : service_states.ldr_ro.modules) {
      code_source->find_changed_functions(module.name, 0, *memory);
    }
  }
  service_states.ldr_ro = std::move(restored_modules);
  if (code_source != nullptr) {
    for (const cro::LoadedCro& module : service_states.ldr_ro.modules) {
      code_source->find_changed_functions(module.name, module.base, *memory);
    }
  }

  gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  if (recorded != nullptr) {
    if (auto restored = recorded->restore(saved.gpu); !restored) {
      base::fatal(fmt::format("a checked GPU record was refused: {}", restored.error()));
    }
  }

  kernel->reschedule = true;
  state::install_run_state(*this, std::move(saved.run));
  native_instructions_frame = 0;
  captured_surfaces = {};
  cadence = {};
  undefined_pcs.clear();
  unmapped_branch_pcs.clear();
  // The restored clock may lie before the old one.
  busy_check_tick = cpu.ticks + STATE_SETTLE_TICKS;
  return {};
}

}  // namespace velmor::core
