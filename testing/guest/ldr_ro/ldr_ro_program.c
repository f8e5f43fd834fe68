/* A guest program that loads a code module the way a title does: it registers its static
   module with ldr:ro, loads a module with auto link into pages at a mapping address of its
   own, copies the module's data segment into its buffer, calls the module through the import
   the loader bound in the static module, unloads it and calls the import again, which then
   lands at the static module's unresolved-import handler. The modules sit in the buffers the
   test placed them in; their sizes are read from their headers. Every failed check prints one
   line through OutputDebugString; the last line counts the checks. */
#include <stdint.h>

#include "../hos/hos.h"

/* Where the test placed the modules and the buffers the load gives the module (the test's
   copies are in testing/guest/guest_programs.hpp). */
#define CRS_BUFFER 0x08000000u
#define CRO_BUFFER 0x08004000u
#define DATA_BUFFER 0x08008000u
#define BSS_BUFFER 0x08009000u
#define BUFFER_SIZE 0x1000u
#define MAPPING 0x00180000u

/* Module header fields: rebased to addresses while the module is loaded. */
#define HEADER_FILE_SIZE 0x90u
#define HEADER_CODE_OFFSET 0xB0u
#define HEADER_DATA_OFFSET 0xB8u
#define HEADER_DATA_SIZE 0xBCu

#define CURRENT_PROCESS 0xFFFF8001u
#define FILL 0xAAAAAAAAu

/* What the static module's handler answers: r0 = all ones, r1 = 0. */
#define HANDLER_ANSWER 0x00000000FFFFFFFFull
/* The module's function answers its argument plus the module's data word plus the word the
   static module exports, and its own address. */
#define ARGUMENT 5u
#define MODULE_DATA_WORD 0x1000u
#define STATIC_VALUE 0x300u

typedef uint64_t (*ModuleCall)(uint32_t);

static Regs call(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2) {
  Regs regs = {{r0, r1, r2, 0, 0, 0}};
  svc(&regs);
  return regs;
}

static uint32_t peek(uint32_t address) {
  return *(volatile uint32_t*)(uintptr_t)address;
}

/* Fills the command buffer, writes the request's words and sends it on the handle. */
static void send(uint32_t handle, const uint32_t* words, int n) {
  volatile uint32_t* cmd = command_buffer();
  for (int i = 0; i < 32; ++i) cmd[i] = FILL;
  for (int i = 0; i < n; ++i) cmd[i] = words[i];
  check("SendSyncRequest", call(svc_send_sync_request, handle, 0, 0).r[0], 0);
}

static uint32_t word(int i) {
  return command_buffer()[i];
}

static uint32_t get_ldr_ro(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t request[] = {0x00050100, 0x3A72646C, 0x6F72, 6}; /* "ldr:ro" */
  send(port.r[1], request, 4);
  check("GetServiceHandle result", word(1), 0);
  return word(3);
}

/* The static module's import slot: the first word of its data segment. */
static uint32_t import_slot(void) {
  return peek(CRS_BUFFER + HEADER_DATA_OFFSET);
}

static uint64_t call_import(void) {
  const ModuleCall target = (ModuleCall)(uintptr_t)peek(import_slot());
  return target(ARGUMENT);
}

static void check_import_at_handler(const char* what) {
  /* The handler is the first word of the static module's code. */
  check(what, peek(import_slot()), peek(CRS_BUFFER + HEADER_CODE_OFFSET));
  const uint64_t answer = call_import();
  check("handler r0", (uint32_t)answer, (uint32_t)HANDLER_ANSWER);
  check("handler r1", (uint32_t)(answer >> 32), (uint32_t)(HANDLER_ANSWER >> 32));
}

static void initialize(uint32_t ldr) {
  const uint32_t crs_size = peek(CRS_BUFFER + HEADER_FILE_SIZE);
  const uint32_t request[] = {0x000100C2, CRS_BUFFER, crs_size, CRS_BUFFER, 0, CURRENT_PROCESS};
  send(ldr, request, 6);
  check("Initialize header", word(0), 0x00010040);
  check("Initialize result", word(1), 0);
  check("static code rebased", peek(CRS_BUFFER + HEADER_CODE_OFFSET) >= CRS_BUFFER, 1);
  check_import_at_handler("import before the load");
}

static void load(uint32_t ldr, uint32_t cro_size) {
  const uint32_t request[] = {
      0x000402C2,  CRO_BUFFER,     MAPPING,     cro_size,          DATA_BUFFER,       0,
      BUFFER_SIZE, BSS_BUFFER,     BUFFER_SIZE, 1 /* auto link */, 0 /* fix level */, 0,
      0,           CURRENT_PROCESS};
  send(ldr, request, 14);
  check("LoadCRO header", word(0), 0x00040080);
  check("LoadCRO result", word(1), 0);
  check("LoadCRO fixed size", word(2), 0);

  /* The module's data segment still lies in its image; the title moves it into the buffer the
     load named. */
  const uint32_t data = peek(MAPPING + HEADER_DATA_OFFSET);
  const uint32_t data_size = peek(MAPPING + HEADER_DATA_SIZE);
  check("data segment in the mapping", data >= MAPPING && data < MAPPING + cro_size, 1);
  check("data segment size", data_size <= BUFFER_SIZE, 1);
  for (uint32_t i = 0; i < data_size; i += 4) {
    *(volatile uint32_t*)(uintptr_t)(DATA_BUFFER + i) = peek(data + i);
  }
}

static void call_module(uint32_t cro_size) {
  const uint32_t code = peek(MAPPING + HEADER_CODE_OFFSET);
  check("code at the mapping", code >= MAPPING && code < MAPPING + cro_size, 1);
  check("import bound to the module", peek(import_slot()), code);
  const uint64_t answer = call_import();
  check("module answer", (uint32_t)answer, ARGUMENT + MODULE_DATA_WORD + STATIC_VALUE);
  check("module ran at", (uint32_t)(answer >> 32), code);
}

static void unload(uint32_t ldr, uint32_t cro_size) {
  const uint32_t request[] = {0x000500C2, MAPPING, 0, CRO_BUFFER, 0, CURRENT_PROCESS};
  send(ldr, request, 6);
  check("UnloadCRO header", word(0), 0x00050040);
  check("UnloadCRO result", word(1), 0);
  check_import_at_handler("import after the unload");
  /* The mapping is gone and the buffer's module has its offsets relative again. */
  const Regs info = call(svc_query_memory, 0, 0, MAPPING);
  check("QueryMemory after the unload", info.r[0], 0);
  check("mapping freed", info.r[4], 0);
  check("buffer code offset relative", peek(CRO_BUFFER + HEADER_CODE_OFFSET) < cro_size, 1);
}

int guest_program_main(void) {
  const uint32_t ldr = get_ldr_ro();
  const uint32_t cro_size = peek(CRO_BUFFER + HEADER_FILE_SIZE);
  initialize(ldr);
  load(ldr, cro_size);
  call_module(cro_size);
  unload(ldr, cro_size);
  report_checks("ldr:ro");
  return 0;
}
