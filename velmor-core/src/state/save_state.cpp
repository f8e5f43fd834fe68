// The save-state record, field by field through each part's own writer and reader.
#include "velmor-core/src/state/save_state.hpp"

#include <utility>

#include "velmor-core/src/kernel/kernel_saved.hpp"
#include "velmor-core/src/services/apt/apt_saved.hpp"
#include "velmor-core/src/services/boss/boss_saved.hpp"
#include "velmor-core/src/services/cam/camera_saved.hpp"
#include "velmor-core/src/services/cecd/cecd_saved.hpp"
#include "velmor-core/src/services/dlp/dlp_saved.hpp"
#include "velmor-core/src/services/dsp/dsp_saved.hpp"
#include "velmor-core/src/services/fs/fs_saved.hpp"
#include "velmor-core/src/services/gsp/gsp_saved.hpp"
#include "velmor-core/src/services/hid/hid_saved.hpp"
#include "velmor-core/src/services/ir/ir_user_saved.hpp"
#include "velmor-core/src/services/ir_rst/ir_rst_saved.hpp"
#include "velmor-core/src/services/ldr_ro/ldr_ro_saved.hpp"
#include "velmor-core/src/services/nfc/nfc_saved.hpp"
#include "velmor-core/src/services/srv/srv_saved.hpp"
#include "velmor-core/src/services/uds/uds_saved.hpp"
#include "velmor-core/src/services/unimplemented_commands_saved.hpp"
#include "velmor-core/src/services/y2r/y2r_saved.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"
#include "velmor-gpu/src/gpu_state_codec.hpp"

namespace velmor::core::state {

// The order of the calls is the saved form, and no marker is written here between the parts, so
// read_save_state must follow it step for step. The first part to fail ends the writing, and what
// was written before it stays in the writer.
base::Status<base::WireError> write_save_state(base::WireWriter& w, const SaveStateView& state) {
  const services::ServiceStates& s = state.services;
  VELMOR_TRY_STATUS(cpu::write_cpu_state(w, state.cpu));
  VELMOR_TRY_STATUS(kernel::write_kernel_state(w, state.kernel));
  VELMOR_TRY_STATUS(services::write_srv_state(w, s.srv));
  // The keyboard's state travels inside the apt part, as the console input does inside the hid
  // part below; the reader splits both again.
  VELMOR_TRY_STATUS(services::write_apt_state(w, s.apt, s.keyboard));
  VELMOR_TRY_STATUS(services::write_gsp_state(w, s.gsp));
  VELMOR_TRY_STATUS(services::write_hid_state(w, s.hid, s.console_input));
  VELMOR_TRY_STATUS(services::write_fs_state(w, s.fs));
  VELMOR_TRY_STATUS(services::write_saved_dsp(w, s.dsp));
  VELMOR_TRY_STATUS(services::write_ir_user_state(w, s.ir_user));
  VELMOR_TRY_STATUS(services::write_ir_rst_state(w, s.ir_rst));
  VELMOR_TRY_STATUS(services::write_y2r_state(w, s.y2r));
  VELMOR_TRY_STATUS(services::write_nfc_state(w, s.nfc));
  VELMOR_TRY_STATUS(services::write_cecd_state(w, s.cecd));
  VELMOR_TRY_STATUS(services::write_boss_state(w, s.boss));
  VELMOR_TRY_STATUS(services::write_camera_state(w, s.camera));
  VELMOR_TRY_STATUS(services::write_uds(w, s.uds));
  VELMOR_TRY_STATUS(services::write_dlp(w, s.dlp));
  // Gives no status to check, like the memory snapshot further down.
  services::write_logged_requests(w, s.unimplemented_commands);
  // Held beside the services and not among them, yet its place is here, before the ldr_ro part.
  VELMOR_TRY_STATUS(services::write_saved_open_files(w, state.open_files));
  VELMOR_TRY_STATUS(services::write_ldr_ro_state(w, s.ldr_ro));
  VELMOR_TRY_STATUS(gpu::write_gpu_state(w, state.gpu));
  memory::write_memory_snapshot(w, state.memory);
  return write_run_state(w, state.run);
}

// Builds a whole new state and touches no running System. An error in any part returns at once and
// drops everything read so far. Whether input remains after the last part is not checked here.
base::Result<SaveState, base::WireError> read_save_state(
    base::WireReader& r, const std::filesystem::path& storage_root) {
  SaveState out;
  services::ServiceStates& s = out.services;
  VELMOR_TRY(out.cpu, cpu::read_cpu_state(r));
  VELMOR_TRY(kernel::Kernel kernel, kernel::read_kernel_state(r));
  // The kernel is read as a value and then moved to the heap, since SaveState holds it by pointer.
  // This has to happen before check_uds, which dereferences that pointer.
  out.kernel = std::make_unique<kernel::Kernel>(std::move(kernel));
  VELMOR_TRY(s.srv, services::read_srv_state(r));
  // One read yields two states, so it goes through a local that is then taken apart.
  VELMOR_TRY(services::SavedApt apt, services::read_apt_state(r));
  s.apt = std::move(apt.apt);
  s.keyboard = std::move(apt.keyboard);
  VELMOR_TRY(s.gsp, services::read_gsp_state(r));
  VELMOR_TRY(services::SavedHid hid, services::read_hid_state(r));
  s.hid = std::move(hid.hid);
  s.console_input = hid.input;
  // The fs reader is the only one that needs more than the input: it also gets the storage root of
  // the current host.
  VELMOR_TRY(s.fs, services::read_fs_state(r, storage_root));
  VELMOR_TRY(s.dsp, services::read_saved_dsp(r));
  VELMOR_TRY(s.ir_user, services::read_ir_user_state(r));
  VELMOR_TRY(s.ir_rst, services::read_ir_rst_state(r));
  VELMOR_TRY(s.y2r, services::read_y2r_state(r));
  VELMOR_TRY(s.nfc, services::read_nfc_state(r));
  VELMOR_TRY(s.cecd, services::read_cecd_state(r));
  VELMOR_TRY(s.boss, services::read_boss_state(r));
  VELMOR_TRY(s.camera, services::read_camera_state(r));
  VELMOR_TRY(s.uds, services::read_uds(r));
  // Checks the uds state against the kernel, which its own reader does not receive. It can run
  // only once both are read, and a mismatch refuses the whole save state.
  VELMOR_TRY_STATUS(services::check_uds(s.uds, *out.kernel));
  VELMOR_TRY(s.dlp, services::read_dlp(r));
  VELMOR_TRY(s.unimplemented_commands, services::read_logged_requests(r));
  VELMOR_TRY(out.open_files, services::read_saved_open_files(r));
  VELMOR_TRY(s.ldr_ro, services::read_ldr_ro_state(r));
  VELMOR_TRY(out.gpu, gpu::read_gpu_state(r));
  VELMOR_TRY(out.memory, memory::read_memory_snapshot(r));
  // The System's own part comes last, as in the writer.
  VELMOR_TRY(out.run, read_run_state(r));
  return out;
}

}  // namespace velmor::core::state
