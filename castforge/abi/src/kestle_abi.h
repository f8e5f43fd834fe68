/* The records, constants and exit codes shared by recompiled code and the program running it:
 * the register context, the callback table and the tables a recompiled library exports.
 * Plain C11, fixed layout: little-endian x86-64, natural alignment, no packing. */
#ifndef KESTLE_ABI_H
#define KESTLE_ABI_H

#include <stdint.h>

#define KESTLE_ABI 4u

#ifdef _WIN32
#define KESTLE_EXPORT __declspec(dllexport)
#define KESTLE_HIDDEN
#else
#define KESTLE_EXPORT __attribute__((visibility("default")))
#define KESTLE_HIDDEN __attribute__((visibility("hidden")))
#endif

typedef struct Context Context;
typedef struct Host Host;

/* Every generated function, every override and every code pointer in the tables. */
typedef void (*Code)(Context* ctx);

/* Why the code gave control back, in ctx->exit. */
enum { EXIT_NONE, EXIT_SVC, EXIT_BUDGET, EXIT_UNWIND };

/* An owner for code written by hand, which belongs to no recompiled function. */
#define NO_ORIGIN 0xFFFFFFFFu
/* An address no code starts at, odd and past everything: the start a stale function gets. */
#define NO_START 0xFFFFFFFFu
/* The deepest nesting of guest calls made through CALL. */
#define KESTLE_DEPTH_LIMIT 2048

struct Context {
  uint32_t r[16];
  uint8_t n, z, c, v;
  uint8_t q;
  uint8_t thumb;
  uint8_t ge;
  uint8_t exclusive;
  int32_t budget; /* instructions left to run */
  uint32_t exit;
  uint32_t svc; /* the call's number; on a budget exit, the instructions of the block left */
  uint32_t depth;
  uint32_t exclusive_address;
  uint32_t tls;
  uint8_t** read_pages; /* one host page per 4 KiB guest page, null: ask the host */
  uint8_t** write_pages;
  uint32_t* vfp; /* s0 to s31 */
  uint32_t* fpscr;
  const Host* host;
  void* user; /* the host's own; generated code never touches it */
};

struct Host {
  uint8_t (*read8)(Context* ctx, uint32_t address);
  uint16_t (*read16)(Context* ctx, uint32_t address);
  uint32_t (*read32)(Context* ctx, uint32_t address);
  void (*write8)(Context* ctx, uint32_t address, uint8_t value);
  void (*write16)(Context* ctx, uint32_t address, uint16_t value);
  void (*write32)(Context* ctx, uint32_t address, uint32_t value);
  void (*interpret)(Context* ctx, uint32_t address, uint32_t opcode);
  Code (*lookup)(Context* ctx, uint32_t address);
};

/* One entry point: a guest address (a module offset in a module's table), bit 0 for Thumb. */
typedef struct Entry {
  uint32_t address;
  Code code;
} Entry;

/* A module's code, whose entries are offsets from where it gets loaded. */
typedef struct Module {
  const char* name;
  uint32_t* base; /* where the host loaded it, which the code reads; 0 while unloaded */
  uint32_t size;  /* the end of its code, as an offset */
  uint32_t count;
  const Entry* entries;
} Module;

/* A piece of guest code from start up to end, with the FNV-1a 64 of its bytes. */
typedef struct Piece {
  uint32_t start;
  uint32_t end;
  uint64_t hash;
} Piece;

/* A run of a function's pieces, from first up to end, as indices. */
typedef struct Run {
  uint32_t first;
  uint32_t end;
} Run;

/* A recompiled function's code: runs[first] to runs[first + count - 1], and its start. */
typedef struct Origin {
  uint32_t first;
  uint32_t count;
  uint32_t start;
} Origin;

/* The code of the executable or of one module. */
typedef struct Origins {
  uint32_t count; /* functions */
  uint32_t piece_count;
  const Piece* pieces;
  const Origin* functions;
  const Run* runs;
  const uint32_t* owners; /* per entry: the function that runs it, or NO_ORIGIN */
  uint8_t* stale;         /* per function, written by the host */
  uint32_t* starts;       /* per function, written by the host */
} Origins;

#endif
