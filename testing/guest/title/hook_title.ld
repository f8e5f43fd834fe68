/* The hook title: laid out as title.ld lays a title program out, with the port's first hooked
   function (the on-foot report) at its guest address 0x006EA040 inside .text. */
ENTRY(_start)
SECTIONS {
  . = 0x00100000;
  __text_start = .;
  .text : {
    KEEP(*(.text.start)) *(.text .text.*)
    . = 0x006EA040 - 0x00100000;
    KEEP(*(.hook.on_foot))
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
  __bss_end = .;
  __text_size = __text_end - __text_start;
  __rodata_size = __rodata_end - __rodata_start;
  __data_size = __data_end - __data_start;
  __bss_size = __bss_end - __data_end;
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
