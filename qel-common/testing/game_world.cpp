// The synthetic game records and the stand-in for the game function.
#include "qel-common/testing/game_world.hpp"

#include <bit>
#include <cstdlib>

#include "qel-common/src/hooks/hook_frame.hpp"
#include "qel-common/src/hooks/mailbox.hpp"
#include "testing/guest/title/hook_world.h"

namespace qel::testing {
namespace {

namespace mem = velmor::memory;
using velmor::aot::runtime::AotFrame;

constexpr std::uint32_t LIST_GUARDS = 0x00D63000;
constexpr std::uint32_t LIST_HEADS = 0x00F25000;

// The game function as far as the hooks see it: the camera's update takes the turn in s0 and s1
// into the camera's yaw and pitch; the pitch limits it ran under are noted; it writes the one
// word it is told to and answers the result it is given.
void game_function(AotFrame* frame, std::uint64_t /*body*/) {
  castforge::abi::Context& ctx = frame->ctx;
  using hooks::hook_read32;
  using hooks::hook_write32;
  hook_write32(ctx, GAME_CALLS, hook_read32(ctx, GAME_CALLS) + 1);
  hook_write32(ctx, GAME_SAW_UPPER, hook_read32(ctx, WORLD_LIMITS + 0x08));
  hook_write32(ctx, GAME_SAW_LOWER, hook_read32(ctx, WORLD_LIMITS + 0x14));
  // Zero means no write, so address 0 cannot be a target. The write comes after the limits are
  // noted and before the turn, so a yaw written here still has s0 added to it.
  if (const std::uint32_t at = hook_read32(ctx, GAME_WRITE_AT); at != 0) {
    hook_write32(ctx, at, hook_read32(ctx, GAME_WRITE_VALUE));
  }
  // With GAME_RESULT at 0, r0 keeps what the caller passed, so this function cannot be told to
  // answer 0 over another r0.
  if (const std::uint32_t result = hook_read32(ctx, GAME_RESULT); result != 0) ctx.r[0] = result;
  const std::uint32_t cam = ctx.r[1];
  // r1 is the manager after reticle() and the stick after dash_player(). Matching it with
  // GAME_CAMERA keeps the turn from being added into those records.
  if (cam != 0 && cam == hook_read32(ctx, GAME_CAMERA)) {
    // Guest words and VFP registers hold raw float bits, so both are cast before the sum and the
    // sum is cast back: 0x3F000000 (0.5) plus 0x3E800000 (0.25) stores 0x3F400000 (0.75).
    const auto add = [&](std::uint32_t at, std::uint32_t s) {
      const float v = std::bit_cast<float>(hook_read32(ctx, at)) + std::bit_cast<float>(ctx.vfp[s]);
      hook_write32(ctx, at, std::bit_cast<std::uint32_t>(v));
    };
    add(cam + 0x34, 0);
    add(cam + 0x38, 1);
  }
  // Set last, so the writes above have happened whatever the exit code is.
  ctx.exit = hook_read32(ctx, GAME_EXIT);
}

void require(bool mapped) {
  if (!mapped) std::abort();
}

}  // namespace

GameWorld::GameWorld() {
  const std::uint32_t rw = mem::PERM_READ | mem::PERM_WRITE;
  // The second addresses follow one another: the heap's 0x40000 bytes end where the next page
  // begins, at 0x20040000. A larger WORLD_HEAP_SIZE needs the three pages below moved up.
  require(memory_.map(WORLD_HEAP, 0x20000000, WORLD_HEAP_SIZE, rw, mem::MemoryKind::Private));
  require(memory_.map(LIST_GUARDS, 0x20040000, 0x1000, rw, mem::MemoryKind::Private));
  require(memory_.map(LIST_HEADS, 0x20041000, 0x1000, rw, mem::MemoryKind::Private));
  require(memory_.map(WORLD_DATA, 0x20042000, 0x1000, rw, mem::MemoryKind::Private));
  user_.cpu = &cpu_;
  user_.memory = &memory_;
  // The context holds pointers to this object's own members, so the frame is usable only while
  // this world lives; this is why the class cannot be copied.
  castforge::abi::Context& ctx = frame_.ctx;
  ctx.read_pages = memory_.fast_read_table();
  ctx.write_pages = memory_.fast_write_table();
  ctx.host = &velmor::core::native_code::HOST_CALLBACKS;
  ctx.user = &user_;
  ctx.vfp = vfp_.data();
  ctx.fpscr = &fpscr_;
  // A hook that enters the game function through the frame lands in game_function above.
  frame_.enter = std::bit_cast<std::uint64_t>(&game_function);
}

// Rounds the size up to 16 and moves next_ on: 8 takes 16 bytes, 156 takes 160. Nothing is given
// back, and ending exactly at the heap's end is still allowed.
std::uint32_t GameWorld::take(std::uint32_t size) {
  const std::uint32_t at = next_;
  next_ += (size + 15) & ~15U;
  if (next_ > WORLD_HEAP + WORLD_HEAP_SIZE) std::abort();
  return at;
}

void GameWorld::f32(std::uint32_t at, float v) {
  memory_.write_u32(at, std::bit_cast<std::uint32_t>(v));
}

float GameWorld::f32(std::uint32_t at) {
  return std::bit_cast<float>(memory_.read_u32(at));
}

void GameWorld::vec(std::uint32_t at, Vec3 v) {
  f32(at, v.x);
  f32(at + 4, v.y);
  f32(at + 8, v.z);
}

// The path is entity +0x1F0 to holder, holder +0x20 to component; the flags and the box lie in the
// component. component_of walks the same path, so the two must change together.
std::uint32_t GameWorld::entity(std::uint32_t flags34, Vec3 low, Vec3 high) {
  const std::uint32_t e = take(0x200);
  const std::uint32_t holder = take(0x40);
  const std::uint32_t component = take(0x70);
  memory_.write_u32(e + 0x1F0, holder);
  memory_.write_u32(holder + 0x20, component);
  memory_.write_u32(component + 0x38, 1);
  memory_.write_u32(component + 0x34, flags34);
  vec(component + 0x54, low);
  vec(component + 0x60, high);
  return e;
}

std::uint32_t GameWorld::component_of(std::uint32_t e) {
  return memory_.read_u32(memory_.read_u32(e + 0x1F0) + 0x20);
}

// Sets both corners to one point, so an entity that had a wider box loses its extent.
void GameWorld::move(std::uint32_t e, Vec3 to) {
  const std::uint32_t c = component_of(e);
  vec(c + 0x54, to);
  vec(c + 0x60, to);
}

// A part is a 52-byte record with its position at +12, so part 2's position is at array + 116.
// Calling this again points the component at new records. An empty `at` gives a count of 0, and
// the array address then equals that of the mask word.
void GameWorld::parts(std::uint32_t e, const std::vector<Vec3>& at, std::uint32_t mask) {
  const std::uint32_t c = component_of(e);
  const std::uint32_t array = take(52 * static_cast<std::uint32_t>(at.size()));
  const std::uint32_t bits = take(8);
  for (std::size_t i = 0; i < at.size(); ++i) {
    vec(array + 52 * static_cast<std::uint32_t>(i) + 12, at[i]);
  }
  memory_.write_u32(bits, mask);
  memory_.write_u32(c + 0x40, static_cast<std::uint32_t>(at.size()));
  memory_.write_u32(c + 0x44, 1);
  memory_.write_u32(c + 0x4C, array);
  memory_.write_u32(c + 0x50, bits);
}

// The word at head names the sentinel and head + 4 the first node; a node is its entity followed
// by the next node. The last link names the sentinel, so a walk ends there and not at 0. With no
// entities, head + 4 names the sentinel itself. When not live, only the guard differs.
void GameWorld::list(std::uint32_t guard, std::uint32_t head,
                     const std::vector<std::uint32_t>& entities, bool live) {
  memory_.write_u32(guard, live ? 1 : 0);
  const std::uint32_t sentinel = take(8);
  memory_.write_u32(head, sentinel);
  std::uint32_t link = head + 4;
  for (const std::uint32_t e : entities) {
    const std::uint32_t node = take(8);
    memory_.write_u32(link, node);
    memory_.write_u32(node, e);
    link = node + 4;
  }
  memory_.write_u32(link, sentinel);
}

void GameWorld::enemies(const std::vector<std::uint32_t>& entities) {
  list(hooks::ENEMY_LIST_GUARD, hooks::ENEMY_LIST_HEAD, entities);
  list(hooks::FIGHTER_LIST_GUARD, hooks::FIGHTER_LIST_HEAD, {});
}

std::uint32_t GameWorld::camera(const CameraSetup& setup) {
  player_ = entity(4, setup.eye, setup.eye);
  controller_ = take(0x40);
  // Fields lie at negative offsets down to -0x1B8, so 0x1C0 bytes are kept in front. As 0x1C0 is a
  // multiple of 16, the camera stays 16-aligned.
  const std::uint32_t cam = take(0x1C0 + 0xA00) + 0x1C0;
  memory_.write_u32(cam - 0x1B8, player_);
  f32(cam - 0x178, setup.facing);
  memory_.write_u8(cam - 0xFF, setup.vehicle ? 1 : 0xFF);
  vec(cam + 0x24, setup.eye);
  f32(cam + 0x30, setup.distance);
  f32(cam + 0x34, setup.yaw);
  f32(cam + 0x38, setup.pitch);
  f32(cam + 0xE0, 60.0F);
  // The pitch limits: the stack's first word names a record whose first word names them.
  const std::uint32_t stack = take(0x40);
  const std::uint32_t holder = take(0x10);
  memory_.write_u32(stack, holder);
  memory_.write_u32(holder, WORLD_LIMITS);
  // The limits lie at a fixed address, where game_function reads them without following the stack.
  // A second camera() call therefore replaces the limits of the first.
  f32(WORLD_LIMITS + 0x08, setup.upper);
  f32(WORLD_LIMITS + 0x14, setup.lower);
  // Makes this the camera that game_function turns.
  memory_.write_u32(GAME_CAMERA, cam);
  castforge::abi::Context& ctx = frame_.ctx;
  ctx.r[0] = controller_;
  ctx.r[1] = cam;
  ctx.r[13] = stack;
  return cam;
}

std::uint32_t GameWorld::reticle(const ReticleSetup& setup) {
  const std::uint32_t r = take(0x300);
  manager_ = take(0xC10);
  aim_record_ = take(0x180);
  memory_.write_u32(r, setup.type);
  memory_.write_u8(r + 0x81, setup.full_screen_byte);
  memory_.write_u8(r + 0xD5, setup.not_controlled);
  memory_.write_u8(r + 0x1D0, setup.keep_byte);
  f32(r + 0xA4, setup.x);
  f32(r + 0xA8, setup.y);
  f32(r + 0xE4, setup.centre_x);
  f32(r + 0xEC, setup.base_y);
  f32(r + 0x2EC, setup.rest_x);
  f32(r + 0x2F0, setup.rest_y);
  // A start value other than 0 lets a test tell a word that was cleared from one left alone.
  for (const std::uint32_t word : {0x208U, 0x20CU, 0x2F4U, 0x2F8U}) memory_.write_u32(r + word, 7);
  f32(manager_ + 0x2BC, setup.aspect);
  f32(manager_ + 0x358, setup.fov);
  f32(manager_ + 0x44C, setup.offset);
  memory_.write_u32(aim_record_ + 0x170, 7);
  f32(aim_record_ + 0x174, 2.0F);
  memory_.write_u8(aim_record_ + 0x178, 7);
  castforge::abi::Context& ctx = frame_.ctx;
  ctx.r[0] = r;
  ctx.r[1] = manager_;
  ctx.r[2] = aim_record_;
  return r;
}

std::uint32_t GameWorld::dash_player(float stick_x, float stick_y, std::uint32_t first_fighter) {
  const std::uint32_t record = take(0x200);
  const std::uint32_t stick = take(8);
  memory_.write_u32(record + 0x18, 0xFFFFFFFF);
  f32(stick, stick_x);
  f32(stick + 4, stick_y);
  // Zero must become an empty list, as a node holding 0 would count as an entity. The enemy list
  // is left as it was.
  list(hooks::FIGHTER_LIST_GUARD, hooks::FIGHTER_LIST_HEAD,
       first_fighter != 0 ? std::vector<std::uint32_t>{first_fighter}
                          : std::vector<std::uint32_t>{});
  castforge::abi::Context& ctx = frame_.ctx;
  ctx.r[0] = record;
  ctx.r[1] = stick;
  return record;
}

void GameWorld::message(std::uint32_t tag, float dx, float dy) {
  auto& mailbox = memory_.mailbox();
  mailbox[hooks::MAILBOX_TAG] = tag;
  mailbox[hooks::MAILBOX_DX] = std::bit_cast<std::uint32_t>(dx);
  mailbox[hooks::MAILBOX_DY] = std::bit_cast<std::uint32_t>(dy);
}

std::uint32_t GameWorld::word(std::size_t index) {
  return memory_.mailbox()[index];
}

float GameWorld::word_f32(std::size_t index) {
  return std::bit_cast<float>(word(index));
}

// Uses fixed addresses instead of take(), whose heap starts above them. It sets neither r13 nor
// the pitch limits, and player() and controller() keep their earlier values.
std::uint32_t GameWorld::hook_title_world() {
  const auto at = [](const float(&p)[3]) { return Vec3{p[0], p[1], p[2]}; };
  const Vec3 eye{HOOK_WORLD_EYE_X, HOOK_WORLD_EYE_Y, HOOK_WORLD_EYE_Z};
  memory_.write_u32(HOOK_WORLD_CAMERA - 0x1B8, HOOK_WORLD_PLAYER);
  f32(HOOK_WORLD_CAMERA - 0x178, HOOK_WORLD_FACING);
  memory_.write_u8(HOOK_WORLD_CAMERA - 0xFF, 0xFF);
  vec(HOOK_WORLD_CAMERA + 0x24, eye);
  f32(HOOK_WORLD_CAMERA + 0x30, HOOK_WORLD_DISTANCE);
  f32(HOOK_WORLD_CAMERA + 0x34, HOOK_WORLD_YAW);
  f32(HOOK_WORLD_CAMERA + 0x38, HOOK_WORLD_PITCH);
  memory_.write_u32(HOOK_WORLD_ENEMY_GUARD, 1);
  memory_.write_u32(HOOK_WORLD_ENEMY_HEAD, HOOK_WORLD_NODES);
  std::uint32_t link = HOOK_WORLD_ENEMY_HEAD + 4;
  for (std::uint32_t i = 0; i < HOOK_WORLD_ENEMY_COUNT; ++i) {
    const std::uint32_t e = HOOK_WORLD_ENEMIES + i * HOOK_WORLD_ENEMY_SIZE;
    // Holder and component lie inside the enemy's own stride, and the box ends at +0x2AC, so
    // HOOK_WORLD_ENEMY_SIZE must be at least that.
    const std::uint32_t holder = e + 0x200;
    const std::uint32_t component = e + 0x240;
    memory_.write_u32(e + 0x1F0, holder);
    memory_.write_u32(holder + 0x20, component);
    memory_.write_u32(component + 0x34, 4);
    memory_.write_u32(component + 0x38, 1);
    vec(component + 0x54, at(HOOK_WORLD_ENEMY_AT[i]));
    vec(component + 0x60, at(HOOK_WORLD_ENEMY_AT[i]));
    // The first 16 bytes at HOOK_WORLD_NODES are the sentinel, so enemy 0 has its node at +16 and
    // enemy 2 at +48.
    const std::uint32_t node = HOOK_WORLD_NODES + 16 * (i + 1);
    memory_.write_u32(link, node);
    memory_.write_u32(node, e);
    link = node + 4;
  }
  memory_.write_u32(link, HOOK_WORLD_NODES);
  memory_.write_u32(GAME_CAMERA, HOOK_WORLD_CAMERA);
  castforge::abi::Context& ctx = frame_.ctx;
  ctx.r[0] = HOOK_WORLD_CONTROLLER;
  ctx.r[1] = HOOK_WORLD_CAMERA;
  return HOOK_WORLD_CAMERA;
}

}  // namespace qel::testing
