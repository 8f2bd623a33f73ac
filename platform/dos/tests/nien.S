# NIEN.COM, a DOS program of the peer tests: sets nIEN in the device control
# register of the secondary IDE channel (0x0A to port 0x376), as a BIOS or
# driver that polls the drives may leave it, and ends.
        .code16
        .text
        .globl  _start
_start:
        mov     $0x376, %dx
        mov     $0x0A, %al
        out     %al, %dx
        mov     $0x4C00, %ax
        int     $0x21
