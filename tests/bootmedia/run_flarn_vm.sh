#!/usr/bin/env bash
# The boot medium's updater on a real kernel's disks it cannot place: in a QEMU guest,
# kestrum-cli in its flarn mode is pointed by serial number at a SATA disk of another
# maker and at one whose WWN carries KRV's OUI but whose vendor data cannot be read
# (QEMU aborts the vendor command). Each must be refused with its line and exit 4, and
# the trace-level log must show no DOWNLOAD MICROCODE on its way to the disk.
#   run_flarn_vm.sh HARNESS KESTRUM_CLI KESTRUM_CATALOG
set -uo pipefail
harness=$1 cli=$2 catalog=$3
if [ ! -x "$harness" ]; then
  echo "SKIP: the VM harness is not at $harness"
  exit 77
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# A package whose only entry would do for any drive, so that nothing but the refusal
# stands between it and the disk.
"$catalog" image qx2 Q2.11 262144 "$work/fw.bin" && "$catalog" package "$work/fw.bin" ANY "$work/FW.pkg" ||
  { echo "FAIL: no package"; exit 1; }

guest_cmd='cli=$1 pkg=$2
for s in OTHER00001 KRVQEMU0002; do
  env -u KESTRUM_SIM_FLEET "$cli" -fwupd -pkg "$pkg" -serial $s -v -v -v >/tmp/out 2>/tmp/err
  echo "exit $s: $?"
  grep "kestrum-cli:" /tmp/err
  echo "trace lines $s: $(grep -c Entering /tmp/err)"
  echo "microcode lines $s: $(grep -c Microcode /tmp/err)"
  echo "package read $s: $(grep -c "Reading the update" /tmp/out)"
done'

. "$(dirname "$0")/../vm/vm_check.sh"
out=$work/stdout err=$work/stderr
"$harness" --timeout 300 --mem 1024 \
  --disk "model=OTHERMAKER SSD,serial=OTHER00001,fwrev=OM01,size=32M" \
  --disk "model=KRV SSD Unknown 64GB,serial=KRVQEMU0002,fwrev=KQ01,wwn=0x55c2e81000000002,size=32M" \
  --copy "$cli" --copy "$work/FW.pkg" -- /bin/sh -c "$guest_cmd" sh "$cli" "$work/FW.pkg" >"$out" 2>"$err"
vm_run_outcome $?
cat "$out"

expect "exit OTHER00001: 4"
expect "kestrum-cli: /dev/sda (serial number OTHER00001) is not a KRV drive: its firmware is not updated."
expect "exit KRVQEMU0002: 4"
expect_re "kestrum-cli: /dev/sdb \(serial number KRVQEMU0002\) is a KRV drive of a controller family this updater does not know: its firmware is not updated\."
for s in OTHER00001 KRVQEMU0002; do
  expect_re "trace lines $s: [1-9][0-9]*"  # the log that would show a download is on
  expect "microcode lines $s: 0"
  expect "package read $s: 0"
done
if [ "$fails" != 0 ]; then
  echo "FAIL: $fails checks"
  tail -n 20 "$err"
  exit 1
fi
echo "PASS"
