/* Title programs: .text, .rodata and .data each start on a page, as a title's code image lays
   them out; .bss follows .data and is left to the loader. The words after the entry branch give
   the section sizes the extended header describes. */
ENTRY(_start)
SECTIONS {
  . = 0x00100000;
  __text_start = .;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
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
