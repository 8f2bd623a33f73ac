# The partition boot sector of the DOS peer tests' hard disk: it loads the
# FreeDOS kernel, KERNEL.SYS in the root folder of the FAT16 partition, at
# 0060:0000 and jumps there with BL (and DL) the boot drive, as the kernel
# expects of its boot sector.  Bytes 3 to 61 are the partition's BIOS
# parameter block, which mformat writes; only bytes 0-2 and 62-511 of this
# sector go onto the disk.
#
# The kernel is larger than the 31 KB below 0000:7C00, so the code first
# moves itself, with its parameter block, to 8000:0000 and keeps its stack
# and buffers there.  Disk reads use the BIOS's extended read (int 13h
# AH=42h), 512-byte sectors.
#
#   as --32 bootsect.S -o bootsect.o && ld -m elf_i386 -Ttext 0 --oformat binary bootsect.o -o BOOTSECT.BIN
        .code16
        .text
        .globl  _start
        .set    HOME, 0x8000            # segment the code moves to
        .set    ROOT_BUFFER, 0x200      # one root folder sector, in HOME
        .set    FAT_BUFFER, 0x400       # one FAT sector, in HOME
        .set    KERNEL_SEGMENT, 0x0060

        # The parameter block's fields (offsets in this sector).
        .set    sectors_per_cluster, 0x0D
        .set    reserved_sectors, 0x0E
        .set    fats, 0x10
        .set    root_entries, 0x11
        .set    sectors_per_fat, 0x16
        .set    hidden_sectors, 0x1C

_start:
        jmp     start
        nop
        .fill   59, 1, 0                # the parameter block (mformat's)

start:
        cli
        xor     %ax, %ax
        mov     %ax, %ds
        mov     $0x7C00, %si
        mov     $HOME, %ax
        mov     %ax, %es
        mov     %ax, %ss
        mov     $0xFFF0, %sp
        sti
        cld
        xor     %di, %di
        mov     $256, %cx
        rep movsw
        ljmp    $HOME, $moved

moved:
        mov     %cs, %ax
        mov     %ax, %ds
        mov     %dl, drive
        # The FAT, root folder and data area's first sectors.
        movzwl  reserved_sectors, %eax
        add     hidden_sectors, %eax
        mov     %eax, fat_lba
        movzwl  sectors_per_fat, %ecx
        movzbl  fats, %ebx
        imul    %ebx, %ecx
        add     %ecx, %eax
        mov     %eax, root_lba
        movzwl  root_entries, %ecx
        shr     $4, %ecx                # 16 entries a sector
        mov     %cx, root_sectors
        add     %ecx, %eax
        mov     %eax, data_lba

        # KERNEL.SYS in the root folder.
        xor     %bp, %bp                # root sector number
next_root_sector:
        cmp     root_sectors, %bp
        jae     not_found
        movzwl  %bp, %eax
        add     root_lba, %eax
        mov     $ROOT_BUFFER, %bx
        mov     %ds, %dx
        mov     $1, %cx
        call    read
        mov     $ROOT_BUFFER, %bx
next_entry:
        mov     %bx, %si
        mov     $kernel_name, %di
        push    %ds
        pop     %es
        mov     $11, %cx
        repe cmpsb
        je      found
        add     $32, %bx
        cmp     $ROOT_BUFFER + 512, %bx
        jb      next_entry
        inc     %bp
        jmp     next_root_sector

found:
        movzwl  0x1A(%bx), %esi         # first cluster
        mov     $KERNEL_SEGMENT, %dx
load_cluster:
        cmp     $0xFFF8, %si
        jae     start_kernel
        lea     -2(%esi), %eax
        movzbl  sectors_per_cluster, %ecx
        imul    %ecx, %eax
        add     data_lba, %eax
        xor     %bx, %bx
        call    read                    # CX sectors to DX:0000
        shl     $5, %cx                 # 32 paragraphs a sector
        add     %cx, %dx
        # The next cluster from the FAT: 256 entries a sector.
        push    %dx
        mov     %esi, %eax
        shr     $8, %eax
        add     fat_lba, %eax
        mov     $FAT_BUFFER, %bx
        mov     %ds, %dx
        mov     $1, %cx
        call    read
        and     $0xFF, %si
        shl     $1, %si
        movzwl  FAT_BUFFER(%si), %esi
        pop     %dx
        jmp     load_cluster

start_kernel:
        mov     drive, %bl
        mov     %bl, %dl
        ljmp    $KERNEL_SEGMENT, $0

not_found:
        mov     $no_kernel, %si
        jmp     fail

# Reads CX sectors from EAX to DX:BX.  Keeps every register but AX.
read:
        push    %si
        mov     %eax, dap_lba
        mov     %cx, dap_count
        mov     %bx, dap_offset
        mov     %dx, dap_segment
        push    %dx
        mov     $dap, %si
        mov     $0x42, %ah
        mov     drive, %dl
        int     $0x13
        pop     %dx
        pop     %si
        jc      read_error
        ret

read_error:
        mov     $disk_error, %si
fail:
        lodsb
        test    %al, %al
        jz      1f
        mov     $0x0E, %ah
        xor     %bx, %bx
        int     $0x10
        jmp     fail
1:      hlt
        jmp     1b

dap:            .byte 16, 0
dap_count:      .word 0
dap_offset:     .word 0
dap_segment:    .word 0
dap_lba:        .long 0, 0

drive:          .byte 0
root_sectors:   .word 0
fat_lba:        .long 0
root_lba:       .long 0
data_lba:       .long 0
kernel_name:    .ascii "KERNEL  SYS"
no_kernel:      .asciz "No KERNEL.SYS"
disk_error:     .asciz "Disk error"

        .org    510
        .word   0xAA55
