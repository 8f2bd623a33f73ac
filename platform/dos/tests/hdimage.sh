#!/usr/bin/env bash
# Writes the hard-disk image the DOS peer tests boot FreeDOS from: 32 MB, 65
# cylinders of 16 heads and 63 sectors, the master boot record MBR.BIN (its
# partition table: one active FAT16 partition from sector 63 to the end), the
# partition formatted by mformat with the boot code of BOOTSECT.BIN in its
# first sector (the BIOS parameter block mformat wrote kept), FreeDOS's
# KERNEL.SYS and COMMAND.COM copied from the boot floppy, a CONFIG.SYS whose
# shell is C:\COMMAND.COM, and the files named after it (DOS 8.3 names,
# upper case, as they are).
#
#   hdimage.sh OUT.IMG FLOPPY.IMG MBR.BIN BOOTSECT.BIN [FILE...]
#
# OUT.IMG is written whole or not at all.  Needs mtools.
set -eu
out=$1 floppy=$2 mbr=$3 bootsect=$4
shift 4
cylinders=65 heads=16 sectors=63
start=$sectors
total=$(( cylinders * heads * sectors ))
offset=$(( start * 512 ))
tmp=$out.tmp
work=$(mktemp -d)
trap 'rm -rf "$work" "$tmp"' EXIT

[[ $(stat -c %s "$mbr") == 512 && $(stat -c %s "$bootsect") == 512 ]] || { echo "boot sectors must be 512 bytes" >&2; exit 1; }
head -c $(( total * 512 )) /dev/zero > "$tmp"
dd if="$mbr" of="$tmp" conv=notrunc status=none
mformat -i "$tmp@@$offset" -T $(( total - start )) -h $heads -s $sectors -H $start -v FREEDOS ::
# The jump, then the code after the parameter block.
dd if="$bootsect" of="$tmp" bs=1 count=3 seek=$offset conv=notrunc status=none
dd if="$bootsect" of="$tmp" bs=1 skip=62 count=450 seek=$(( offset + 62 )) conv=notrunc status=none
mcopy -n -i "$floppy" ::KERNEL.SYS ::COMMAND.COM "$work/"
printf 'FILES=20\r\nBUFFERS=20\r\nSHELL=C:\\COMMAND.COM /E:512 /P\r\n' > "$work/CONFIG.SYS"
mcopy -i "$tmp@@$offset" "$work/KERNEL.SYS" "$work/COMMAND.COM" "$work/CONFIG.SYS" ::
for f in "$@"; do
  mcopy -o -i "$tmp@@$offset" "$f" "::$(basename "$f")"
done
mv "$tmp" "$out"
trap 'rm -rf "$work"' EXIT
