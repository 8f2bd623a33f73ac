# IRQDISK.COM, a DOS program of the peer tests: a resident int 13h service
# that reads the hard disk 80h as a BIOS of the AT design does, waiting for
# IRQ 14 instead of polling (QEMU's BIOS polls, so QEMU alone never shows
# what a masked or swallowed IRQ 14 does to DOS's disk reads).
#
# It takes over int 13h reads of disk 80h (AH=02h and the extended AH=42h)
# and passes everything else on to the BIOS.  Each sector is one READ
# SECTORS command (LBA) to the master of the primary channel, with the device
# control register at 08h (nIEN clear) and the flag at 0040:008E cleared
# before the command; the read then waits, interrupts enabled, for the flag,
# which this program's own handler on vector 76h sets (it acknowledges both
# 8259s, as the AT BIOS's handler does), up to 2 seconds (37 ticks); then
# it reads the status and the 256 words.  A read without the interrupt fails
# with AH=80h (time-out), carry set, as the AT BIOS's does.
        .code16
        .text
        .globl  _start
        .set    BDA, 0x40
        .set    DISK_FLAG, 0x8E
        .set    TICKS, 0x6C
        .set    TIMEOUT_TICKS, 37
        .set    DATA, 0x1F0
        .set    STATUS, 0x1F7
        .set    CONTROL, 0x3F6

_start:
        jmp     install

old13:  .word   0, 0
heads:  .word   0
spt:    .word   0

# Vector 76h, IRQ 14: record it for the waiting read, acknowledge both 8259s.
irq14:
        push    %ax
        push    %ds
        mov     $BDA, %ax
        mov     %ax, %ds
        movb    $0xFF, DISK_FLAG
        mov     $0x20, %al
        out     %al, $0xA0
        out     %al, $0x20
        pop     %ds
        pop     %ax
        iret

# Int 13h.
int13:
        cmp     $0x80, %dl
        jne     pass_on
        cmp     $0x02, %ah
        je      read_chs
        cmp     $0x42, %ah
        je      read_extended
pass_on:
        ljmp    *%cs:old13

# AH=02h: AL sectors, CH/CL cylinder and sector, DH head, to ES:BX.
read_chs:
        push    %ebx
        push    %ecx
        push    %edx
        push    %esi
        push    %edi
        push    %ebp
        movzbl  %al, %ebp               # sectors
        movzbl  %ch, %eax               # cylinder: CH, with CL's top two bits
        mov     %cl, %ah
        shr     $6, %ah
        movzwl  %cs:heads, %esi
        imul    %esi, %eax
        movzbl  %dh, %esi
        add     %esi, %eax
        movzwl  %cs:spt, %esi
        imul    %esi, %eax
        movzbl  %cl, %esi
        and     $0x3F, %si
        dec     %esi
        add     %esi, %eax              # LBA
        mov     %bx, %di                # ES:DI the buffer
        call    read_sectors
        mov     %bp, %dx                # AL: sectors read
        mov     %dl, %al
        pop     %ebp
        pop     %edi
        pop     %esi
        pop     %edx
        pop     %ecx
        pop     %ebx
        jmp     done

# AH=42h: the address packet at DS:SI.
read_extended:
        push    %ebx
        push    %ecx
        push    %edx
        push    %esi
        push    %edi
        push    %ebp
        push    %es
        movzwl  2(%si), %ebp            # sectors
        les     4(%si), %di             # buffer
        mov     8(%si), %eax            # LBA
        call    read_sectors
        mov     %bp, 2(%si)             # sectors read
        pop     %es
        pop     %ebp
        pop     %edi
        pop     %esi
        pop     %edx
        pop     %ecx
        pop     %ebx
        jmp     done

# AH = 0 and CF clear, or AH the error and CF set; back to the caller with
# the other flags as this routine leaves them.
done:
        test    %ah, %ah
        jz      1f
        stc
        lret    $2
1:      clc
        lret    $2

# Reads EBP sectors from LBA EAX to ES:DI.  Out: AH 0 or the error, EBP
# the sectors read.
read_sectors:
        push    %ds
        mov     $BDA, %dx
        mov     %dx, %ds
        mov     %ebp, %ecx
        xor     %ebp, %ebp
next_sector:
        test    %ecx, %ecx
        jz      read_ok
        push    %ecx
        push    %eax
        sti
        mov     $CONTROL, %dx
        mov     $0x08, %al
        out     %al, %dx
        pop     %eax
        push    %eax
        mov     $0x1F6, %dx
        shr     $24, %eax
        and     $0x0F, %al
        or      $0xE0, %al
        out     %al, %dx
        call    wait_not_busy
        jc      time_out
        pop     %eax
        push    %eax
        mov     $0x1F2, %dx
        mov     %al, %bl
        mov     $1, %al
        out     %al, %dx
        mov     %bl, %al
        inc     %dx
        out     %al, %dx                # 1F3: LBA 0-7
        shr     $8, %eax
        inc     %dx
        out     %al, %dx                # 1F4: LBA 8-15
        shr     $8, %eax
        inc     %dx
        out     %al, %dx                # 1F5: LBA 16-23
        movb    $0, DISK_FLAG
        mov     $STATUS, %dx
        mov     $0x20, %al              # READ SECTORS
        out     %al, %dx
        # Wait for IRQ 14's flag, up to TIMEOUT_TICKS.
        mov     TICKS, %bx
1:      testb   $0x80, DISK_FLAG
        jnz     2f
        mov     TICKS, %ax
        sub     %bx, %ax
        cmp     $TIMEOUT_TICKS, %ax
        jb      1b
        jmp     time_out
2:      movb    $0, DISK_FLAG
        mov     $STATUS, %dx
        in      %dx, %al
        and     $0x89, %al              # BSY, DRQ, ERR
        cmp     $0x08, %al
        jne     disk_error
        mov     $DATA, %dx
        mov     $256, %cx
        cld
        rep insw
        inc     %ebp
        pop     %eax
        pop     %ecx
        inc     %eax
        dec     %ecx
        jmp     next_sector
read_ok:
        xor     %ah, %ah
        pop     %ds
        ret
time_out:
        pop     %eax
        pop     %ecx
        mov     $0x80, %ah
        pop     %ds
        ret
disk_error:
        pop     %eax
        pop     %ecx
        mov     $0x20, %ah              # controller failure
        pop     %ds
        ret

# CF set when BSY stays set for TIMEOUT_TICKS.
wait_not_busy:
        push    %ax
        push    %bx
        mov     TICKS, %bx
        mov     $CONTROL, %dx
1:      in      %dx, %al
        test    $0x80, %al
        jz      2f
        mov     TICKS, %ax
        sub     %bx, %ax
        cmp     $TIMEOUT_TICKS, %ax
        jb      1b
        stc
        jmp     3f
2:      clc
3:      pop     %bx
        pop     %ax
        ret

resident_end:

# ---- installation (not kept) ------------------------------------------------
install:
        # The disk's geometry for the CHS reads, from the BIOS.
        mov     $0x08, %ah
        mov     $0x80, %dl
        int     $0x13
        jc      no_disk
        mov     %cl, %al
        and     $0x3F, %ax
        mov     %ax, spt
        movzbw  %dh, %ax
        inc     %ax
        mov     %ax, heads
        push    %cs
        pop     %es
        mov     $0x3513, %ax
        int     $0x21
        mov     %bx, old13
        mov     %es, old13 + 2
        mov     $0x2513, %ax
        mov     $int13, %dx
        int     $0x21
        mov     $0x2576, %ax
        mov     $irq14, %dx
        int     $0x21
        mov     $installed, %dx
        mov     $0x09, %ah
        int     $0x21
        mov     $(resident_end - _start + 0x100 + 15) / 16, %dx
        mov     $0x3100, %ax
        int     $0x21
no_disk:
        mov     $no_disk_text, %dx
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

installed:      .ascii "IRQ 14 disk reads installed\r\n$"
no_disk_text:   .ascii "No hard disk 80h\r\n$"
