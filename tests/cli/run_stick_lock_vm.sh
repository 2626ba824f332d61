#!/usr/bin/env bash
# The stick tests of cli_tests (StickLock.*: two writers, a killed writer) where the
# host kernel cannot run them: without vfat they skip, so they run again in a QEMU guest
# whose Debian kernel has vfat, loop devices and fanotify, with kestrum-cli, the content
# tool, the update server and the system tools the stick writer calls copied in. They
# must pass there, not skip.
#   run_stick_lock_vm.sh HARNESS CLI_TESTS KESTRUM_CLI CATALOG SERVER SETTINGS SOURCE_DIR
set -uo pipefail
harness=$1 tests=$2 cli=$3 catalog=$4 server=$5 settings=$6 source=$7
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
[ -x /usr/bin/grub-mkstandalone ] && [ -d /usr/lib/grub/x86_64-efi ] ||
  { echo "FAIL: grub-mkstandalone or GRUB's x86_64-efi modules are missing (grub-common, grub-efi-amd64-bin)"; exit 1; }

# The copies go first on PATH under their own names; vfat is loaded so the kernel lists
# it; the update server listens on the loopback interface; the lock folder's parent is
# made as a booted system has it.
guest_cmd='tests=$1 settings=$2; shift 2
mkdir -p /tmp/tools /run/lock
for t in "$@"; do ln -sf "${t#*=}" "/tmp/tools/${t%%=*}"; done
modprobe vfat; modprobe loop
ip link set lo up 2>/dev/null || ifconfig lo 127.0.0.1 up
# Each test in a process of its own, as ctest runs them (each takes a mount namespace).
for t in ASecondProgramMakingTheSameStickIsRefusedBeforeItTouchesIt AStickWriteKilledHalfwayIsWrittenWholeByTheNextProgram; do
  KESTRUM_SETTINGS=$settings PATH=/tmp/tools:$PATH "$tests" --gtest_filter="StickLock.$t"
done'

. "$(dirname "$0")/../vm/vm_check.sh"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
out=$work/stdout err=$work/stderr
"$harness" --timeout 700 --mem 1536 "${copies[@]}" --copy /usr/lib/syslinux/mbr/mbr.bin --copy "$tests" \
  --copy "$cli" --copy "$catalog" --copy "$server" --copy "$settings" --copy "$source/demo" \
  --copy /usr/bin/grub-mkstandalone --copy /usr/lib/grub/x86_64-efi \
  -- /bin/sh -c "$guest_cmd" sh "$tests" "$settings" "${tools[@]}" >"$out" 2>"$err"
vm_run_outcome $?
cat "$out"
expect_re "\[       OK \] StickLock\.ASecondProgramMakingTheSameStickIsRefusedBeforeItTouchesIt \([0-9]+ ms\)"
expect_re "\[       OK \] StickLock\.AStickWriteKilledHalfwayIsWrittenWholeByTheNextProgram \([0-9]+ ms\)"
expect_re "\[  PASSED  \] 1 test\."
if grep -q "SKIPPED\|FAILED" "$out" || [ "$fails" != 0 ]; then
  echo "FAIL: the stick lock test did not pass in the guest"
  tail -n 30 "$err"
  exit 1
fi
echo "PASS"
