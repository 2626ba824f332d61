#!/usr/bin/env bash
# The loop-device stick test of bootmedia_tests (BootMediaStick.*) where the host
# kernel cannot run it: a kernel without vfat (or without loop devices) skips it, so it
# runs again in a QEMU guest whose Debian kernel has both, with the system tools it
# calls (util-linux's losetup, partx and sfdisk, mkfs, extlinux and the SYSLINUX MBR)
# copied in. It must pass there, not skip.
#   run_stick_vm.sh HARNESS BOOTMEDIA_TESTS
set -uo pipefail
harness=$1 tests=$2
if [ ! -x "$harness" ]; then
  echo "SKIP: the VM harness is not at $harness"
  exit 77
fi
copies=() tools=()
for t in losetup partx sfdisk mkfs.ext4 mkfs.vfat extlinux; do
  p=$(command -v "$t" || echo "/sbin/$t")
  [ -x "$p" ] || { echo "FAIL: $t is missing (scripts/setup.sh installs util-linux, fdisk, e2fsprogs, dosfstools, extlinux)"; exit 1; }
  copies+=(--copy "$(readlink -f "$p")")
  tools+=("$t=$(readlink -f "$p")")
done
[ -r /usr/lib/syslinux/mbr/mbr.bin ] || { echo "FAIL: /usr/lib/syslinux/mbr/mbr.bin is missing (syslinux-common)"; exit 1; }

# In the guest every tool is busybox unless copied: the copies go first on PATH under
# their own names (mkfs.ext4 is mke2fs), and vfat is loaded so the kernel lists it.
guest_cmd='tests=$1; shift
mkdir -p /tmp/tools
for t in "$@"; do ln -sf "${t#*=}" "/tmp/tools/${t%%=*}"; done
modprobe vfat; modprobe loop
PATH=/tmp/tools:$PATH "$tests" --gtest_filter="BootMediaStick.*"'

. "$(dirname "$0")/../vm/vm_check.sh"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
out=$work/stdout err=$work/stderr
[ -x /usr/bin/grub-mkstandalone ] && [ -d /usr/lib/grub/x86_64-efi ] ||
  { echo "FAIL: grub-mkstandalone or GRUB's x86_64-efi modules are missing (grub-common, grub-efi-amd64-bin)"; exit 1; }
"$harness" --timeout 300 --mem 1024 "${copies[@]}" --copy /usr/lib/syslinux/mbr/mbr.bin --copy "$tests" \
  --copy /usr/bin/grub-mkstandalone --copy /usr/lib/grub/x86_64-efi \
  -- /bin/sh -c "$guest_cmd" sh "$tests" "${tools[@]}" >"$out" 2>"$err"
vm_run_outcome $?
cat "$out"
expect_re "\[       OK \] BootMediaStick\.LoopStickGetsTheLiveSystemSyslinuxAndTheMbr \([0-9]+ ms\)"
expect_re "\[  PASSED  \] 1 test\."
if grep -q "SKIPPED" "$out" || [ "$fails" != 0 ]; then
  echo "FAIL: the stick test did not pass in the guest"
  tail -n 20 "$err"
  exit 1
fi
echo "PASS"
