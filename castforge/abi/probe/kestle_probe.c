/* Compiled by the tests with each C compiler: the interface header's records have the layout
 * of the contract. */
#include <stddef.h>

#include "castforge/abi/src/kestle_abi.h"

#define KESTLE_FIELD(record, field, offset) \
  _Static_assert(offsetof(record, field) == (offset), #record "." #field " is not at " #offset);
#define KESTLE_SIZE(record, size) \
  _Static_assert(sizeof(record) == (size), #record " is not " #size " bytes");
#include "castforge/abi/src/kestle_layout.h"

_Static_assert(_Alignof(Context) == 8, "Context is 8-byte aligned");
_Static_assert(_Alignof(Origin) == 4, "Origin is 4-byte aligned");
_Static_assert(sizeof(Code) == 8, "code pointers are 8 bytes");
_Static_assert(KESTLE_ABI == 4, "interface version 4");
_Static_assert(EXIT_NONE == 0 && EXIT_SVC == 1 && EXIT_BUDGET == 2 && EXIT_UNWIND == 3,
               "exit reasons");
_Static_assert(NO_ORIGIN == 0xFFFFFFFFu && NO_START == 0xFFFFFFFFu, "no origin, no start");
_Static_assert(KESTLE_DEPTH_LIMIT == 2048, "call depth limit");

/* The header's names as a generated library uses them. */
KESTLE_EXPORT const uint32_t kestle_probe_abi = KESTLE_ABI;
KESTLE_HIDDEN uint8_t kestle_probe_stale[1];
