// The interface of recompiled code in C++: the same records, constants and exit codes as
// kestle_abi.h, whose layout both sides check against one table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace castforge::abi {

inline constexpr std::uint32_t KESTLE_ABI = 4;
inline constexpr std::uint32_t NO_ORIGIN = 0xFFFFFFFF;
inline constexpr std::uint32_t NO_START = 0xFFFFFFFF;
inline constexpr std::uint32_t KESTLE_DEPTH_LIMIT = 2048;

// Why the code gave control back, in Context::exit.
inline constexpr std::uint32_t EXIT_NONE = 0;
inline constexpr std::uint32_t EXIT_SVC = 1;
inline constexpr std::uint32_t EXIT_BUDGET = 2;
inline constexpr std::uint32_t EXIT_UNWIND = 3;

struct Context;
struct Host;

extern "C" {
using Code = void (*)(Context* ctx);
}

struct alignas(8) Context {
  std::uint32_t r[16];
  std::uint8_t n, z, c, v;
  std::uint8_t q;
  std::uint8_t thumb;
  std::uint8_t ge;
  std::uint8_t exclusive;
  std::int32_t budget;  // instructions left to run
  std::uint32_t exit;
  std::uint32_t svc;  // the call's number; on a budget exit, the instructions of the block left
  std::uint32_t depth;
  std::uint32_t exclusive_address;
  std::uint32_t tls;
  std::uint8_t** read_pages;  // one host page per 4 KiB guest page, null: ask the host
  std::uint8_t** write_pages;
  std::uint32_t* vfp;  // s0 to s31
  std::uint32_t* fpscr;
  const Host* host;
  void* user;
};

extern "C" {
struct Host {
  std::uint8_t (*read8)(Context* ctx, std::uint32_t address);
  std::uint16_t (*read16)(Context* ctx, std::uint32_t address);
  std::uint32_t (*read32)(Context* ctx, std::uint32_t address);
  void (*write8)(Context* ctx, std::uint32_t address, std::uint8_t value);
  void (*write16)(Context* ctx, std::uint32_t address, std::uint16_t value);
  void (*write32)(Context* ctx, std::uint32_t address, std::uint32_t value);
  void (*interpret)(Context* ctx, std::uint32_t address, std::uint32_t opcode);
  Code (*lookup)(Context* ctx, std::uint32_t address);
};
}

struct Entry {
  std::uint32_t address;  // bit 0 set for Thumb; an offset in a module's table
  Code code;
};

struct Module {
  const char* name;
  std::uint32_t* base;  // the library's variable, 0 while the module is not loaded
  std::uint32_t size;   // the end of its code, as an offset
  std::uint32_t count;
  const Entry* entries;
};

struct Piece {
  std::uint32_t start;
  std::uint32_t end;
  std::uint64_t hash;  // FNV-1a 64 of the bytes when the library was made
};

struct Run {
  std::uint32_t first;
  std::uint32_t end;
};

struct Origin {
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t start;
};

struct Origins {
  std::uint32_t count;  // functions
  std::uint32_t piece_count;
  const Piece* pieces;
  const Origin* functions;
  const Run* runs;
  const std::uint32_t* owners;  // per entry: the function that runs it, or NO_ORIGIN
  std::uint8_t* stale;          // per function, written by the host
  std::uint32_t* starts;        // per function, written by the host
};

#define KESTLE_FIELD(record, field, offset) \
  static_assert(offsetof(record, field) == (offset), #record "." #field " is not at " #offset);
#define KESTLE_SIZE(record, size) \
  static_assert(sizeof(record) == (size), #record " is not " #size " bytes");
#include "castforge/abi/src/kestle_layout.h"
#undef KESTLE_FIELD
#undef KESTLE_SIZE

static_assert(alignof(Context) == 8 && alignof(Origin) == 4);

}  // namespace castforge::abi
