/* The DOS program: a small-model MZ executable without relocations.
   File: the 32-byte MZ header, the code segment, the data segment's
   initialised part (paragraph-aligned after the code).  Memory: the code
   segment at CS = the load segment, then one data segment holding the data,
   the bss and the stack, SS = DS = ES.  Every section starts at offset 0 of
   its segment. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
STACK_SIZE = 8192;
SECTIONS
{
  .header 0 : AT(0) {
    SHORT(0x5A4D)                             /* "MZ" */
    SHORT(__file_end % 512)                   /* bytes in the last 512-byte page */
    SHORT((__file_end + 511) / 512)           /* pages in the file */
    SHORT(0)                                  /* relocations */
    SHORT(2)                                  /* header paragraphs */
    SHORT(__extra_paragraphs)                 /* memory needed beyond the file */
    SHORT(__extra_paragraphs)                 /* and no more */
    SHORT(__data_paragraph)                   /* SS, from the load segment */
    SHORT(__stack_top)                        /* SP */
    SHORT(0)                                  /* checksum */
    SHORT(_start)                             /* IP */
    SHORT(0)                                  /* CS, from the load segment */
    SHORT(0x1C)                               /* relocation table (empty) */
    SHORT(0)                                  /* overlay */
    LONG(0)
  }
  .text 0 : AT(32) {
    *(.text.dos_start)
    *(.text .text.*)
  }
  __code_size = SIZEOF(.text);
  __data_paragraph = (__code_size + 15) / 16;
  .data 0 : AT(32 + __data_paragraph * 16) {
    /* Offset 0 holds no object: a pointer to one there would be a null
       pointer (a string printed as "(null)", a buffer taken for none). */
    LONG(0)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  __data_size = SIZEOF(.data);
  __file_end = 32 + __data_paragraph * 16 + __data_size;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end_static = .;
    . += STACK_SIZE;
    __stack_top = .;
    __bss_end = .;
  }
  __extra_paragraphs = (__bss_end - __data_size) / 16;
  ASSERT(__code_size <= 0x10000, "the code does not fit in one 64 KB segment")
  ASSERT(__bss_end <= 0x10000, "data, bss and stack do not fit in one 64 KB segment")
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
