/* The bare-PC image: loaded at 1 MiB by the multiboot loader, one flat
   address space without paging. */
ENTRY(_start)
SECTIONS
{
  . = 0x100000;
  .text : {
    KEEP(*(.multiboot))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  .bss : {
    *(.bss .bss.*)
    *(COMMON)
  }
  __image_end = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
