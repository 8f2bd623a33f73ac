#!/usr/bin/env bash
# The installed program, as a user gets it.
#   install_test.sh install    cmake --install into a staging folder; the
#                              installed program upgrades the drive of its
#                              built-in machine and runs on a shipped machine file
#   install_test.sh packages   cpack's .deb and .tar.gz hold the same files
#                              (the licence files and manual pages among
#                              them), the program unpacked from each runs,
#                              and lintian finds no error in the .deb
# Environment: BUILD (the build folder), SCRATCH, ISO_OK, PC_OK, DOS_OK (what
# the build made besides the program).
# Exit status 77 (a skip, with the reason) where everything it could check
# passed but man, dpkg-deb or lintian is not installed.
set -u
what=$1
scratch=${SCRATCH:?}/$what
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1
fail=0
complain() { echo "FAIL: $*"; fail=1; }
# A check this machine cannot make (its tool is not installed): the test then
# ends as a skip that names it, unless something failed.
unchecked=()
left_out() { echo "$*"; unchecked+=("$*"); }

# The files every installation holds, below its prefix.
expected_files() {
  echo bin/cdrwflash
  echo bin/fwpack
  echo bin/cdrwtrace
  for m in default two-drives refuses-image old-drive persistent hostile-drive; do echo "share/cdrwflash/machines/$m.toml"; done
  echo share/cdrwflash/firmware/external.img
  echo share/cdrwflash/firmware/anyrev.img
  [[ ${PC_OK:-} == 1 ]] && echo share/cdrwflash/cdrwflash-pc.elf
  [[ ${ISO_OK:-} == TRUE ]] && echo share/cdrwflash/cdrwflash.iso
  [[ ${DOS_OK:-} == TRUE ]] && echo share/cdrwflash/dos/CDRWFLSH.EXE
  echo share/doc/cdrwflash/README.md
  echo share/doc/cdrwflash/ARCHITECTURE.md
  echo share/doc/cdrwflash/platform/sim/machines/README.md
  echo share/doc/cdrwflash/tools/README.md
  echo share/doc/cdrwflash/platform/record/README.md
  echo share/doc/cdrwflash/LICENSE
  echo share/doc/cdrwflash/copyright
  echo share/man/man1/cdrwflash.1.gz
  echo share/man/man1/fwpack.1.gz
  echo share/man/man1/cdrwtrace.1.gz
}

BUILT_IN="CDRW Firmware Upgrade program (V5.0)
Detecting CDRW drives (Check 2 IDE cables, 4 ports)
Check IDE #1 ok.
Check IDE #2 ok.
Total 2 drives detected but only the following drives can be upgraded.
Drive 0 : ATAPI   CD-R/RW 52X24   , firmware version:1.20
downloading firmware ok.
firmware check sum : E6AA
Please don't turn off the power.
upgrading firmware.. (need about 30 secs) ok.
New firmware upgrade successfully.
Elapsed time spent:25.164837 sec
Please restart your computer."

# check_tree PREFIX: the files are there and the program runs from there,
# started from another folder, with its payload found in its own file.
check_tree() {
  local prefix=$1
  while read -r f; do
    [[ -f $prefix/$f ]] || complain "$prefix/$f is missing"
  done < <(expected_files)
  [[ -x $prefix/bin/cdrwflash ]] || { complain "$prefix/bin/cdrwflash is not a program"; return; }
  mkdir -p "$scratch/elsewhere"
  (cd "$scratch/elsewhere" && CDRWFLASH_CONSOLE=transcript timeout 60 "$prefix/bin/cdrwflash" < /dev/null) > built-in.txt
  local rc=$?
  [[ $rc == 0 ]] || complain "the installed program ended with $rc on its built-in machine"
  printf '%s\n' "$BUILT_IN" | diff -u - <(tr -d '\r' < built-in.txt | sed -e 's/[[:space:]]*$//' -e '/^$/d') ||
    complain "the built-in machine's upgrade differs"
  printf '1\nq\n' | (cd "$scratch/elsewhere" && CDRWFLASH_CONSOLE=transcript \
    CDRWFLASH_MACHINE="$prefix/share/cdrwflash/machines/two-drives.toml" timeout 60 "$prefix/bin/cdrwflash") > two.txt
  rc=$?
  [[ $rc == 0 ]] || complain "the installed program ended with $rc on two-drives.toml"
  tr -d '\r' < two.txt > two.plain
  grep -q '^Drive 1 : ATAPI   CD-R/RW 48X16   , firmware version:1.10' two.plain || complain "two-drives.toml: drive 1 not listed"
  grep -q '^New firmware upgrade successfully\.' two.plain || complain "two-drives.toml: drive 1 not upgraded"
  "$prefix/bin/fwpack" --help > /dev/null || complain "the installed fwpack does not run"
  # The host's conventions: --help names the installed machine files, each
  # program has a manual page that renders, the licence is the project's.
  "$prefix/bin/cdrwflash" --help > help.txt || complain "cdrwflash --help ended with $?"
  grep -qxF "The shipped machine files: $(realpath "$prefix")/share/cdrwflash/machines" help.txt ||
    complain "cdrwflash --help does not name the installed machine files: $(grep shipped help.txt)"
  grep -q '^MIT License$' "$prefix/share/doc/cdrwflash/LICENSE" || complain "the installed LICENSE is not the MIT licence"
  for page in cdrwflash fwpack cdrwtrace; do
    if ! command -v man > /dev/null; then
      left_out "no man here (Debian package man-db): the manual pages are not rendered"
      break
    fi
    MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" > "$page.man" 2> "$page.warnings" ||
      complain "man -l $page.1.gz failed: $(cat "$page.warnings")"
    [[ -s $page.warnings ]] && complain "$page.1 renders with warnings: $(cat "$page.warnings")"
    grep -q "^NAME" "$page.man" && grep -q "^ *$page " "$page.man" || complain "$page.1 does not render a page for $page"
  done
  "$prefix/bin/cdrwtrace" --help > /dev/null || complain "the installed cdrwtrace does not run"
}

case $what in
  install)
    cmake --install "$BUILD" --prefix "$scratch/stage" > install.log 2>&1 || { cat install.log; complain "cmake --install failed"; exit 1; }
    check_tree "$scratch/stage"
    ;;
  packages)
    # cpack installs the build into a folder of its own; nothing is rebuilt.
    cpack --config "$BUILD/CPackConfig.cmake" -B "$scratch/out" > cpack.log 2>&1 ||
      { cat cpack.log; complain "cpack failed"; exit 1; }
    tgz=$(ls "$scratch"/out/cdrwflash-*.tar.gz 2>/dev/null | head -n 1)
    if [[ -z $tgz ]]; then
      complain "no .tar.gz was made"
    else
      mkdir tgz && tar -xzf "$tgz" -C tgz
      top=(tgz/*)
      [[ ${#top[@]} == 1 && -d ${top[0]} ]] || complain "the .tar.gz does not hold one top folder"
      check_tree "$scratch/${top[0]}"
    fi
    deb=$(ls "$scratch"/out/cdrwflash_*.deb 2>/dev/null | head -n 1)
    if [[ -z $deb ]]; then
      complain "no .deb was made"
    elif ! command -v dpkg-deb > /dev/null; then
      left_out "no dpkg-deb here (Debian package dpkg): the .deb's contents are not checked"
    else
      dpkg-deb -f "$deb" Package Version Architecture
      [[ $(dpkg-deb -f "$deb" Package) == cdrwflash ]] || complain "the .deb's package is not named cdrwflash"
      mkdir deb && dpkg-deb -x "$deb" deb
      check_tree "$scratch/deb/usr"
      # The Debian copyright file names the project's licence and those of
      # the third-party parts it ships (GRUB in the medium) and tests use.
      for word in "License: Expat" "GPL-3+" "GRUB" "FreeDOS"; do
        grep -qF "$word" deb/usr/share/doc/cdrwflash/copyright || complain "the copyright file does not name $word"
      done
      if command -v lintian > /dev/null; then
        lintian --no-tag-display-limit "$deb" > lintian.txt 2>&1
        grep '^E: ' lintian.txt && complain "lintian finds errors in the .deb"
        grep '^W: ' lintian.txt && complain "lintian warns about the .deb"
      else
        left_out "no lintian here (Debian package lintian): the .deb is not checked against Debian's rules"
      fi
    fi
    ;;
  *)
    echo "unknown case $what" >&2; exit 2 ;;
esac
if ((fail == 0 && ${#unchecked[@]} > 0)); then
  echo "SKIP: ${unchecked[0]}"
  exit 77
fi
exit $fail
