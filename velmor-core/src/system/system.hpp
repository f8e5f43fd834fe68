// The emulated console of one running title: CPU state, guest memory, kernel, service states,
// the GPU and its thread, the title's files, the options it was made with, and the plain state
// of the run loop and its diagnostics. Used by one thread at a time, the emulation thread.
// A System never moves (the GPU side and the memory watch keep pointers into it): it lives
// behind the std::unique_ptr that System::create gives.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "castforge/abi/src/checked_open.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/cheats/cheat_list.hpp"
#include "velmor-core/src/hints/hints.hpp"
#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/src/native_code/code_source.hpp"
#include "velmor-core/src/services/service_states.hpp"
#include "velmor-core/src/system/loader/load_error.hpp"
#include "velmor-core/src/system/run_loop_types.hpp"
#include "velmor-core/src/system/system_config.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-fs/src/cia.hpp"
#include "velmor-gpu/src/gpu_device.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-gpu/src/gpu_job.hpp"
#include "velmor-gpu/src/gpu_screens.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/watch.hpp"

namespace velmor::fs {
struct GameImage;
}
namespace velmor::gpu::pack {
class TexturePacks;
}

namespace velmor::core {

namespace gpu_thread {
class GpuThread;
}
namespace services {
class HostCameraSource;
}
class RoomLink;

inline constexpr std::uint32_t SYSTEM_APPLICATION_MEMORY = 0x4000000;
inline constexpr std::uint32_t DEFAULT_LINEAR_HEAP_BASE = 0x14000000;
inline constexpr std::uint64_t FIRST_FRAME_DEADLINE = 4'481'136;
inline constexpr std::uint64_t PERIODIC_INTERVAL = 0x140000;
inline constexpr std::uint64_t FORCED_TICK_INTERVAL = 0x2000;

class System {
 public:
  // An empty console: clock, empty services, a fresh CPU, memory with nothing mapped, an empty
  // kernel, the GPU (on its own thread when VELMOR_GPU_THREAD or the config asks).
  [[nodiscard]] static std::unique_ptr<System> create(SystemConfig config);
  // The loader: the title's update, mods and DLC, its memory, main thread and code source.
  // `code` is a code image the caller already built for this image; title_time only shows in
  // the "load phases" line.
  [[nodiscard]] static base::Result<std::unique_ptr<System>, LoadError> boot(
      fs::GameImage image, std::optional<mods::PatchedCode> code, SystemConfig config,
      std::optional<std::chrono::nanoseconds> title_time = std::nullopt);
  // Lays the update CIA at path under the image; false (logged) with the image unchanged.
  static bool load_update(fs::GameImage& image, const std::filesystem::path& path);
  // Waits for the GPU, then drops the parts in their declared order.
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // Gives the kernel's thread at thread_index its zeroed TLS block, mapping a page of BASE
  // for it when its page is not mapped yet.
  void prepare_tls(std::uint32_t thread_index);

  // The memory watch the run loop installs around guest code: the three GPU callbacks with
  // the GPU thread and the kernel's linear-heap base.
  [[nodiscard]] memory::MemoryWatch memory_watch();

  // The stuck report of the run loop: registers and memory around a listed program counter
  // (VELMOR_STUCK_PC), on the 2,001st visit and every 5,000th after.
  void stuck_report(std::uint32_t pc);

  // Compares an LCD framebuffer in guest memory with the hardware renderer's surface there;
  // none when there is nothing to compare. screen 0 top, 1 bottom.
  [[nodiscard]] std::optional<gpu::SurfaceMatch> screen_matches_surface(unsigned screen,
                                                                        bool right_eye);

  // --- The code source (code_source_binding.cpp) ------------------------------------------

  // Binds a code source (in practice compiled x86-64 code) to the running title: the
  // configured overrides (none under lockstep verification), a stale-code check, the log line.
  void set_aot(std::unique_ptr<native_code::CodeSource> source);
  // Replaces the code source by the library or image at path while the title runs; an error
  // text leaves the title interpreting everything. A library the user picks needs no digest
  // file, an installed one is checked against its own.
  base::Status<std::string> switch_rurodiriro_library(
      const std::filesystem::path& path,
      castforge::abi::LibraryCheck check = castforge::abi::LibraryCheck::NamedByUser);

  // --- The run loop (run_loop.cpp, busy_loop.cpp, native_run.cpp, frame_end.cpp) ---------

  // One emulated frame: slices until the deadline, then the end of frame. RUN_CONTINUE, or
  // RUN_PROCESS_EXITED / RUN_BREAK_CALLED, after which no more guest code runs.
  std::uint8_t run_frame();
  // One step: native code, one interpreted instruction, an idle skip or a thread's end.
  std::uint8_t run_slice(std::optional<std::uint64_t> until);
  // Native code for r15 within the next event's budget.
  NativeStep run_rurodiriro(std::optional<std::uint64_t> until);
  void end_frame();
  // Forgets the busy-loop snapshot and stops its write log.
  void reset_busy_check();
  // The ring of recent addresses, oldest first, zero entries left out.
  [[nodiscard]] std::vector<std::uint32_t> recent_pc_history() const;
  // The sampled interpreted addresses, highest count first, at most limit of them.
  [[nodiscard]] std::vector<InterpretedSample> interpreted_samples(std::size_t limit) const;

  // --- GPU and front-end operations (gpu_operations.cpp, screen_capture.cpp, stats_line.cpp)

  // Runs the command at once (fills and copies always) or queues it for the "gpu" thread.
  void queue_gx_command(const gpu::GpuCommand& command, std::uint8_t interrupt);
  // Raises the interrupts of the jobs the "gpu" thread finished, in their order.
  void drain_gpu_events();
  // A write into memory the GPU may hold: the GPU syncs the range first.
  void write_guest_synced(std::uint32_t address, base::Bytes bytes);
  [[nodiscard]] LcdFramebuffers lcd_framebuffers();
  [[nodiscard]] std::optional<gpu::RenderedPicture> capture_screen_rendered(LcdScreen screen,
                                                                            bool right_eye);
  [[nodiscard]] ScreenCapture capture_screen_memory(LcdScreen screen, bool right_eye);
  [[nodiscard]] std::string stats_line();
  // Writes back what the renderer drew and remakes its surfaces at the requested scale (0 gives
  // 1, at most 16 and what the device allows); the scale now in effect.
  std::uint32_t set_resolution_scale(std::uint32_t requested);
  // Loads the title's texture packs (on) or drops them (off) and hands the GPU the set; the
  // count of replacement pictures in use.
  std::uint64_t set_texture_packs(bool on);
  // Hands the GPU a loaded set (or none); the count of replacement pictures it took.
  std::uint64_t install_texture_packs(std::shared_ptr<const gpu::pack::TexturePacks> packs);

  // --- Save states (state/system_state.cpp) --------------------------------------------

  // The snapshot of the whole machine, or an error text.
  [[nodiscard]] base::Result<std::vector<std::uint8_t>, std::string> save_state();
  // Restores the machine from a snapshot; an error text leaves the system usable.
  base::Status<std::string> load_state(base::Bytes snapshot);

  // The parts that own resources, in the order they are dropped.
  cpu::Cpu cpu;
  std::unique_ptr<memory::GuestMemory> memory;
  std::unique_ptr<kernel::Kernel> kernel;
  services::ServiceStates service_states;
  std::unique_ptr<gpu_thread::GpuThread> gpu;
  std::unique_ptr<gpu::GpuHook> gpu_hook;  // every GPU job carries it
  std::unique_ptr<fs::GameImage> image;    // none until the loader opens the title
  std::vector<fs::ContentSet> dlc;         // downloadable content, in the order it was mounted
  cheats::CheatList cheats;                // the cheat file's, then the built-in enhancements
  std::optional<hints::Hints> hints;       // with a recompiled library only; saved when dropped

  SystemConfig config;
  std::vector<std::uint8_t> debug_output;                // guest debug text being collected
  std::set<std::uint32_t> unimplemented_svcs;            // numbers reported once
  std::unique_ptr<native_code::CodeSource> code_source;  // none: everything is interpreted
  std::unique_ptr<services::HostCameraSource> camera_source;
  std::unique_ptr<RoomLink> room;
  std::vector<std::string> fatal_errors;
  // Where the title's reads of its own RomFS began (from level 3), in order, since the frame
  // step last took them.
  std::vector<std::uint64_t> romfs_read_offsets;

  // Run-loop state and diagnostics.
  std::map<std::uint32_t, std::uint32_t> undefined_pcs;
  std::map<std::uint32_t, std::uint32_t> unmapped_branch_pcs;
  std::optional<std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t>> samples;
  std::uint64_t clock_base_ms = 0;  // guest wall clock at tick 0, ms since 1900-01-01
  std::uint64_t frame_deadline = FIRST_FRAME_DEADLINE;
  std::uint64_t next_periodic_tick = PERIODIC_INTERVAL;
  std::uint64_t next_forced_tick = FORCED_TICK_INTERVAL;
  std::uint64_t frames = 0;
  std::array<std::uint32_t, 64> recent_pcs{};
  std::uint64_t recent_pc_index = 0;
  std::uint64_t interpreted_instructions = 0;
  std::uint64_t native_instructions = 0;
  std::uint64_t native_instructions_frame = 0;
  std::uint32_t sample_counter = 0;
  std::uint64_t busy_check_tick = 0;  // the largest value while busy-loop skipping is off
  std::uint64_t busy_interval = 0;
  std::optional<BusySnapshot> busy_snapshot;
  ScreenCadence cadence;
  // The surface each screen was last captured from: top left, bottom left, right eye.
  std::array<std::optional<gpu::SurfaceMatch>, 3> captured_surfaces{};
  std::uint64_t texture_pack_count = 0;
  // What the active mods did to the game's RomFS files at boot.
  mods::LayerStats mod_layers{};
  bool process_exited = false;
  bool break_called = false;
  bool lcd_force_black = false;
  // VELMOR_STUCK_PC lists addresses: read once when the System is made, so the interpreter's
  // path tests a flag instead of calling into the report for each instruction.
  bool watching_stuck_pcs = false;

 private:
  System() = default;
};

// "{name} (priority {}, core {})", or empty for none.
[[nodiscard]] std::string thread_description(const kernel::GuestThread* thread);
[[nodiscard]] std::string thread_name_or(const kernel::GuestThread* thread,
                                         std::string_view fallback);

// Whether the GPU gets its own thread: VELMOR_GPU_THREAD when it holds text ("0" no, anything
// else yes), else the config's choice (none meaning no).
[[nodiscard]] bool gpu_thread_wanted(std::optional<bool> configured);

}  // namespace velmor::core
