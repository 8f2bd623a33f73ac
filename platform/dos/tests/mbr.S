# The master boot record of the DOS peer tests' hard disk: 65 cylinders of
# 16 heads and 63 sectors (65,520 sectors, 32 MB), one FAT16 partition from
# sector 63 to the end, active.  The code moves itself to 0000:0600, reads
# the active partition's first sector to 0000:7C00 with the BIOS's extended
# read (int 13h AH=42h) and jumps there with DL the boot drive and DS:SI at
# the partition's entry, as a DOS master boot record does.
#
#   as --32 mbr.S -o mbr.o && ld -m elf_i386 -Ttext 0x600 --oformat binary mbr.o -o MBR.BIN
        .code16
        .text
        .globl  _start
        .set    CYLINDERS, 65
        .set    HEADS, 16
        .set    SECTORS, 63
        .set    DISK_SECTORS, CYLINDERS * HEADS * SECTORS
        .set    PART_START, SECTORS
        .set    PART_SECTORS, DISK_SECTORS - PART_START

_start:
        cli
        xor     %ax, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %ss
        mov     $0x7C00, %sp
        sti
        cld
        mov     $0x7C00, %si
        mov     $0x0600, %di
        mov     $256, %cx
        rep movsw
        ljmp    $0, $moved

moved:
        mov     $table, %si
        mov     $4, %cx
1:      cmpb    $0x80, (%si)
        je      found
        add     $16, %si
        loop    1b
        mov     $no_partition, %si
        jmp     fail

found:
        mov     8(%si), %eax
        mov     %eax, dap_lba
        push    %si
        mov     $dap, %si
        mov     $0x42, %ah
        int     $0x13
        pop     %si
        jc      read_error
        cmpw    $0xAA55, 0x7DFE
        jne     read_error
        ljmp    $0, $0x7C00

read_error:
        mov     $no_boot_sector, %si
fail:
        lodsb
        test    %al, %al
        jz      2f
        mov     $0x0E, %ah
        xor     %bx, %bx
        int     $0x10
        jmp     fail
2:      hlt
        jmp     2b

dap:    .byte   16, 0
        .word   1               # one sector
        .word   0x7C00, 0       # to 0000:7C00
dap_lba:
        .long   0, 0

no_partition:   .asciz "No active partition"
no_boot_sector: .asciz "Cannot read the boot sector"

        .org    446
table:
        # Active, FAT16 (type 06), from C/H/S 0/1/1 to 64/15/63.
        .byte   0x80, 1, 1, 0
        .byte   0x06, HEADS - 1, SECTORS | (((CYLINDERS - 1) >> 8) << 6), (CYLINDERS - 1) & 0xFF
        .long   PART_START, PART_SECTORS
        .fill   48, 1, 0
        .word   0xAA55
