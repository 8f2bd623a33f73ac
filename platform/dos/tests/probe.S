# PROBE.COM, a DOS program of the peer tests: it writes to standard output
# what the tests compare of the machine, so that a batch file can run it
# before and after the program with its output redirected to COM1.
#
#   PROBE [S][Q]
#
# Always two lines: the 8259 masks (ports 0x21, 0xA1) and the vectors 0x76
# and 0x77 (segment:offset), "pic B8 8E v76 F000:D4A0 v77 F000:D4B0", and the
# BIOS tick count at 0040:006C, "ticks 0012A3F0".
# S: then the BIOS cursor of page 0 (column and row from 0, 0040:0050) as
# "cursor 00 0E", and the 80x25 text screen at B800:0000 as 25 lines
# "row " with 160 bytes (character, attribute, ...) in hexadecimal.
# Q: ends the emulator through its debug-exit port 0xF4 (status 1).
# Reads only: nothing it does changes the screen, the masks or the vectors.
        .code16
        .text
        .globl  _start
        .set    out_buffer, 0x1000      # in the program's own 64 KB segment

_start:
        cld
        mov     $out_buffer, %di

        mov     $s_pic, %si
        call    put_text
        in      $0x21, %al
        call    put_hex2
        mov     $' ', %al
        stosb
        in      $0xA1, %al
        call    put_hex2
        xor     %ax, %ax
        mov     %ax, %fs                # FS: the vector table
        mov     $s_v76, %si
        call    put_text
        mov     $0x76 * 4, %bx
        call    put_vector
        mov     $s_v77, %si
        call    put_text
        mov     $0x77 * 4, %bx
        call    put_vector
        mov     $s_crlf, %si
        call    put_text
        mov     $s_ticks, %si
        call    put_text
        mov     $0x40, %ax
        mov     %ax, %fs
        cli                             # both words of one count
        mov     %fs:0x6E, %dx
        mov     %fs:0x6C, %bx
        sti
        mov     %dx, %ax
        call    put_hex4
        mov     %bx, %ax
        call    put_hex4
        mov     $s_crlf, %si
        call    put_text

        mov     $'S', %al
        call    tail_has
        jne     1f
        call    put_screen
1:
        # One write of everything to standard output (handle 1).
        mov     $0x40, %ah
        mov     $1, %bx
        mov     $out_buffer, %dx
        mov     %di, %cx
        sub     %dx, %cx
        int     $0x21

        mov     $'Q', %al
        call    tail_has
        jne     2f
        mov     $0xF4, %dx
        xor     %al, %al
        out     %al, %dx
2:
        mov     $0x4C00, %ax
        int     $0x21

# ZF set when the command tail (PSP 0x80: length, then text) holds AL,
# in either letter case.
tail_has:
        mov     %al, %ah
        or      $0x20, %ah              # its lower-case form
        mov     $0x81, %si
        xor     %cx, %cx
        mov     0x80, %cl
        jcxz    2f
1:      mov     (%si), %bl
        inc     %si
        cmp     %al, %bl
        je      3f
        cmp     %ah, %bl
        je      3f
        loop    1b
2:      or      $1, %cl                 # clears ZF
3:      ret

# The far pointer at FS:BX as SSSS:OOOO.
put_vector:
        mov     %fs:2(%bx), %ax
        call    put_hex4
        mov     $':', %al
        stosb
        mov     %fs:(%bx), %ax
        jmp     put_hex4

put_screen:
        mov     $0x40, %ax
        mov     %ax, %fs
        mov     $s_cursor, %si
        call    put_text
        mov     %fs:0x50, %al
        call    put_hex2
        mov     $' ', %al
        stosb
        mov     %fs:0x51, %al
        call    put_hex2
        mov     $s_crlf, %si
        call    put_text
        mov     $0xB800, %ax
        mov     %ax, %fs
        xor     %bx, %bx
        mov     $25, %dx
1:      mov     $s_row, %si
        call    put_text
        mov     $160, %cx
2:      mov     %fs:(%bx), %al
        inc     %bx
        call    put_hex2
        loop    2b
        mov     $s_crlf, %si
        call    put_text
        dec     %dx
        jnz     1b
        ret

# Copies the zero-terminated text at DS:SI to ES:DI.
put_text:
        lodsb
        test    %al, %al
        jz      1f
        stosb
        jmp     put_text
1:      ret

put_hex4:
        push    %ax
        mov     %ah, %al
        call    put_hex2
        pop     %ax
put_hex2:
        push    %ax
        shr     $4, %al
        call    put_hex1
        pop     %ax
put_hex1:
        and     $0x0F, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     1f
        add     $'A' - '9' - 1, %al
1:      stosb
        ret

s_pic:    .asciz "pic "
s_v76:    .asciz " v76 "
s_v77:    .asciz " v77 "
s_ticks:  .asciz "ticks "
s_cursor: .asciz "cursor "
s_row:    .asciz "row "
s_crlf:   .asciz "\r\n"
