/* The keyboard program (services/keyboard_program.c) as a title: its checks run from the
   title's entry, and the title ends when they are done. */
#include "../hos/hos.h"

void title_main(void) {
  (void)guest_program_main();
}
