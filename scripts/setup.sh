#!/usr/bin/env bash
# Installs the Debian packages the build needs, where they are missing.
# Every name below is one that each supported release (Debian 12 and later)
# resolves to its own versions: g++-multilib brings that release's 32-bit
# libgcc, libclang-rt-dev the sanitizer and libFuzzer runtimes of that
# release's clang.  Add packages to the group that needs them, one group per
# line.
set -euo pipefail

packages=()
packages+=(cmake g++ make)                                # the build
packages+=(libgtest-dev libgmock-dev)                     # the tests
packages+=(coreutils bash dash grep)                      # the tests run the program through sh, bash, env, timeout, mkfifo, head, seq, grep
packages+=(libcli11-dev nlohmann-json3-dev libtomlplusplus-dev)  # the simulated PC and the tools
packages+=(mtools)                                        # fwpack dos-floppy, the boot medium
packages+=(dpkg-dev file)                                 # cpack's .deb: its library dependencies
packages+=(lintian man-db)                                # the packages checked against Debian's rules, the manual pages rendered
if [[ "${CDRW_SETUP_PC:-1}" == 1 ]]; then
  packages+=(g++-multilib qemu-system-x86)                # the bare-PC image, the DOS program, their QEMU peers
  packages+=(grub-pc-bin grub-common xorriso xxd)    # the boot medium; xxd reads the screen of its tests
  packages+=(bochs bochsbios vgabios bochs-sdl)            # the second peer, Bochs, headless through SDL
fi
if [[ "${CDRW_SETUP_FUZZ:-0}" == 1 ]]; then
  packages+=(clang libclang-rt-dev)                       # the fuzz preset
fi
if [[ "${CDRW_SETUP_FORMAT:-0}" == 1 ]]; then
  packages+=(clang-format)                                # scripts/format.sh
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: missing packages ${missing[*]}; install them as root (apt-get install)" >&2
      exit 1
    fi
    sudo="sudo"
  fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  # Through env: sudo drops the caller's environment, and with no standard
  # input a package question must not be asked.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The commands the tests start the program through: a machine that lacks one
# would fail those tests for a reason of its own, so say which is missing.
for tool in sh bash env timeout mkfifo head seq sleep grep; do
  command -v "$tool" >/dev/null || { echo "setup: the tests need '$tool' (Debian packages coreutils, bash, dash, grep)" >&2; exit 1; }
done
