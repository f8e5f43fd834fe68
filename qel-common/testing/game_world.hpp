// Synthetic game records in guest memory for the port's hooks: the target lists, entities with
// their component trees, boxes and lock-on parts, a land camera with its player, controller and
// pitch limits, and the frame a hook runs on. The game function a hook runs is a stand-in that
// counts its calls, takes the turn in s0 and s1 into the camera and ends with the exit code the
// test asks for.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "castforge/abi/src/kestle.hpp"
#include "qel-common/src/hooks/target_center.hpp"
#include "velmor-aot/src/runtime/aot_frame.hpp"
#include "velmor-core/src/native_code/host_callbacks.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace qel::testing {

using hooks::Vec3;

inline constexpr std::uint32_t WORLD_HEAP = 0x08000000;
inline constexpr std::uint32_t WORLD_HEAP_SIZE = 0x40000;
// The data window page that holds the pitch limits and the stand-in's record.
inline constexpr std::uint32_t WORLD_DATA = 0x00D30000;

// What the stand-in for the game function saw and does, in the data page.
inline constexpr std::uint32_t GAME_CALLS = WORLD_DATA;           // its calls
inline constexpr std::uint32_t GAME_EXIT = WORLD_DATA + 4;        // the exit code it sets
inline constexpr std::uint32_t GAME_SAW_UPPER = WORLD_DATA + 8;   // the pitch limits while it ran
inline constexpr std::uint32_t GAME_SAW_LOWER = WORLD_DATA + 12;  //
inline constexpr std::uint32_t GAME_CAMERA = WORLD_DATA + 16;     // the camera it turns, or 0
inline constexpr std::uint32_t GAME_WRITE_AT = WORLD_DATA + 20;   // a word it writes, or 0
inline constexpr std::uint32_t GAME_WRITE_VALUE = WORLD_DATA + 24;
inline constexpr std::uint32_t GAME_RESULT = WORLD_DATA + 28;  // its r0 when not 0
inline constexpr std::uint32_t WORLD_LIMITS = WORLD_DATA + 0x100;

struct CameraSetup {
  Vec3 eye{0, 0, 0};
  float yaw = 0;
  float pitch = 0;
  float distance = 4;
  float facing = 0;  // the player's yaw
  bool vehicle = false;
  float upper = 0.5F;  // the pitch limits
  float lower = -0.5F;
};

// A reticle with its camera manager and the player's aim record.
struct ReticleSetup {
  std::uint32_t type = 0x00CF1B40;  // the air reticle's
  float x = 100;
  float y = 60;
  std::uint8_t full_screen_byte = 1;  // +0x81: 0 in full-screen air play
  std::uint8_t not_controlled = 0;    // +0xD5
  std::uint8_t keep_byte = 0;         // +0x1D0: 0 keeps the position through slot 2's call
  float centre_x = 200;               // +0xE4
  float base_y = 120;                 // +0xEC
  float rest_x = 0;                   // +0x2EC
  float rest_y = 0;                   // +0x2F0
  float fov = 60;                     // the manager's +0x358
  float offset = 0;                   // its +0x44C
  float aspect = 1.62F;               // its +0x2BC
};

class GameWorld {
 public:
  GameWorld();
  GameWorld(const GameWorld&) = delete;
  GameWorld& operator=(const GameWorld&) = delete;

  [[nodiscard]] velmor::memory::GuestMemory& memory() { return memory_; }
  [[nodiscard]] castforge::abi::Context& ctx() { return frame_.ctx; }
  [[nodiscard]] velmor::aot::runtime::AotFrame& frame() { return frame_; }

  // Heap bytes of this size, 16-aligned, never given twice.
  std::uint32_t take(std::uint32_t size);
  void f32(std::uint32_t at, float v);
  [[nodiscard]] float f32(std::uint32_t at);
  void vec(std::uint32_t at, Vec3 v);

  // An entity whose cached holder leads to a component with flags and a bounding box.
  std::uint32_t entity(std::uint32_t flags34, Vec3 low, Vec3 high);
  // A targetable entity whose box is the one point.
  std::uint32_t enemy_at(Vec3 at) { return entity(4, at, at); }
  [[nodiscard]] std::uint32_t component_of(std::uint32_t entity);
  // Moves a point entity.
  void move(std::uint32_t entity, Vec3 to);
  // Lock-on parts at these positions, the enabled ones by `mask`.
  void parts(std::uint32_t entity, const std::vector<Vec3>& at, std::uint32_t mask);
  // A list of these entities behind `head`, live when `live`.
  void list(std::uint32_t guard, std::uint32_t head, const std::vector<std::uint32_t>& entities,
            bool live = true);
  // The enemy list of these, and an empty fighter list.
  void enemies(const std::vector<std::uint32_t>& entities);

  // A land camera and its player, controller and pitch limits (reached through the stack), as
  // the camera hook's arguments r0, r1 and r13. Answers the camera.
  std::uint32_t camera(const CameraSetup& setup);
  [[nodiscard]] std::uint32_t player() const { return player_; }
  [[nodiscard]] std::uint32_t controller() const { return controller_; }

  // A reticle (r0), its camera manager (r1) and aim record (r2); the idle timers and the
  // follow velocity start at 7.
  std::uint32_t reticle(const ReticleSetup& setup);
  [[nodiscard]] std::uint32_t manager() const { return manager_; }
  [[nodiscard]] std::uint32_t aim_record() const { return aim_record_; }

  // The player's record (r0, its dash word +0x18 all ones) and a stick vector (r1) for the dash
  // hooks; the fighter list holds `first_fighter`, 0 for an empty list.
  std::uint32_t dash_player(float stick_x, float stick_y, std::uint32_t first_fighter);

  // The mailbox words.
  void message(std::uint32_t tag, float dx = 0, float dy = 0);
  [[nodiscard]] std::uint32_t word(std::size_t index);
  [[nodiscard]] float word_f32(std::size_t index);

  // The world the hook title lays out (testing/guest/title/hook_world.h), at its addresses;
  // answers its camera.
  std::uint32_t hook_title_world();

 private:
  velmor::memory::GuestMemory memory_{0, 0x4000000};
  velmor::cpu::Cpu cpu_;
  velmor::core::native_code::ContextUser user_;
  velmor::aot::runtime::AotFrame frame_{};
  std::array<std::uint32_t, 32> vfp_{};
  std::uint32_t fpscr_ = 0;
  std::uint32_t next_ = WORLD_HEAP + 0x10000;  // above the hook title's world
  std::uint32_t player_ = 0;
  std::uint32_t controller_ = 0;
  std::uint32_t manager_ = 0;
  std::uint32_t aim_record_ = 0;
};

}  // namespace qel::testing
