/* The hook title: laid out as title.ld lays a title program out, with the port's hooked
   functions it calls (the reports, the camera's update, the reticle's two and the dash check) at
   their guest addresses inside .text. The space between is filled with
   runs of fifteen conditional ARM words, each two Thumb "bx lr", and one ARM "bx lr" (in memory
   order), so that a word of the read-only data that looks like an address in there starts a
   function of a few instructions, not one through megabytes of zeros, and no word of it starts
   a function by itself. The bss reaches past the game's list guards (0x00D63708, 0x00D63710) and
   heads (0x00F25A68, 0x00F25A78), which the title's world uses. */
ENTRY(_start)
SECTIONS {
  . = 0x00100000;
  __text_start = .;
  .text : {
    FILL(0x7047704770477047704770477047704770477047704770477047704770477047704770477047704770477047704770477047704770477047704770471EFF2FE1)
    KEEP(*(.text.start)) *(.text .text.*)
    . = 0x0060F94C - 0x00100000;
    KEEP(*(.hook.dash_detect))
    . = 0x006D269C - 0x00100000;
    KEEP(*(.hook.air_reticle_idle))
    . = 0x006D2ABC - 0x00100000;
    KEEP(*(.hook.reticle_update))
    . = 0x006EA040 - 0x00100000;
    KEEP(*(.hook.on_foot))
    . = 0x007462A4 - 0x00100000;
    KEEP(*(.hook.camera_look))
    . = 0x00A3EDCC - 0x00100000;
    KEEP(*(.hook.flying))
  }
  __text_end = .;
  . = ALIGN(0x1000);
  __rodata_start = .;
  .rodata : { *(.rodata .rodata.*) }
  __rodata_end = .;
  . = ALIGN(0x1000);
  __data_start = .;
  .data : { KEEP(*(.data.results)) *(.data .data.*) }
  __data_end = .;
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) }
  ASSERT(. <= 0x00D63000, "the hook title's bss runs into the game's list guards")
  __bss_end = 0x00F26000;
  __text_size = __text_end - __text_start;
  __rodata_size = __rodata_end - __rodata_start;
  __data_size = __data_end - __data_start;
  __bss_size = __bss_end - __data_end;
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
