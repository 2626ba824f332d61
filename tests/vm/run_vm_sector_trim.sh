#!/usr/bin/env bash
# The sector TRIM on a real kernel: boots a QEMU guest with one SATA disk (discard=on),
# partitions it behind the kernel's back and has platform_refresh_drive make the kernel
# read the new table, makes ext4 with known files and deleted data in its free space, runs
# vm_probe --sector-trim on the partition, then checks that every range went inside
# the partition and now reads zeros, that fsck finds the file system clean and that
# every file keeps its SHA-256. A USB stick beside it checks the bus types.
#
#   run_vm_sector_trim.sh RUN-IN-VM VM_PROBE
#
# Exit 0 when every check holds, 1 when one fails, 77 (skip) when the harness or QEMU
# cannot run here.
set -u
harness=$1 probe=$2
if [ ! -x "$harness" ]; then
  echo "SKIP: the VM harness is not at $harness (set KESTRUM_SATA_VM)"
  exit 77
fi
tools=() copies=()
for t in sfdisk mke2fs e2fsck mkfs.fat; do
  p=$(readlink -f "$(command -v "$t" || echo "/sbin/$t")")
  if [ ! -x "$p" ]; then echo "FAIL: $t is missing (scripts/setup.sh installs fdisk and e2fsprogs)"; exit 1; fi
  tools+=("$p")
  copies+=(--copy "$p")
done

guest_cmd='p=$1 sfdisk=$2 mke2fs=$3 e2fsck=$4 mkfat=$5
printf "label: dos\n2048,40M,L\n,,c\n" | "$sfdisk" -q --no-reread --no-tell-kernel /dev/sda; echo "sfdisk-rc: $?"
echo "partition-before-refresh: $(ls /sys/block/sda | grep -c sda1)"
"$p" --refresh /dev/sda
echo "partition-after-refresh: $(ls /sys/block/sda | grep -c sda[12])"
"$mke2fs" -q -F -t ext4 -E nodiscard /dev/sda1; echo "mkfs-rc: $?"
mkdir -p /mnt && mount -t ext4 /dev/sda1 /mnt; echo "mount-rc: $?"
for i in 1 2 3; do dd if=/dev/urandom of=/mnt/keep$i bs=1M count=4 2>/dev/null; done
# Data in the free space: written, synced, deleted.
dd if=/dev/urandom of=/mnt/filler bs=1M count=16 2>/dev/null; sync; rm /mnt/filler; sync
(cd /mnt && sha256sum keep1 keep2 keep3) > /tmp/sums
"$p" --sector-trim /dev/sda1; echo "probe-rc: $?"
echo "entries: $(ls -a /mnt | tr "\n" " ")"
umount /mnt
"$e2fsck" -fn /dev/sda1 >/tmp/fsck.out 2>&1; echo "fsck-rc: $?"
mount -t ext4 /dev/sda1 /mnt && (cd /mnt && sha256sum -c /tmp/sums >/dev/null); echo "sums-rc: $?"
# vfat has no O_TMPFILE: the space file gets a name, unlinked at once.
"$mkfat" /dev/sda2 >/dev/null; echo "mkfat-rc: $?"
mkdir -p /fat && mount -t vfat /dev/sda2 /fat; echo "fat-mount-rc: $?"
dd if=/dev/urandom of=/fat/keep bs=1M count=2 2>/dev/null
dd if=/dev/urandom of=/fat/filler bs=1M count=8 2>/dev/null; sync; rm /fat/filler; sync
(cd /fat && sha256sum keep) > /tmp/fatsums
"$p" --sector-trim /dev/sda2; echo "fat-probe-rc: $?"
echo "fat-entries: $(ls -a /fat | tr "\n" " ")"
umount /fat && mount -t vfat /dev/sda2 /fat && (cd /fat && sha256sum -c /tmp/fatsums >/dev/null); echo "fat-sums-rc: $?"
for d in /dev/sda /dev/sdb; do "$p" --bus $d; done
exit 0'

. "$(dirname "$0")/vm_check.sh"
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$harness" --timeout 300 \
  --disk "model=KRV-SSD-TRIM-64,serial=KRVT00000001,fwrev=SAFM01A1,rotation_rate=1,discard=on,size=64M" \
  --usb-stick "size=32M,serial=KRVUSB000001" \
  --copy "$probe" "${copies[@]}" \
  -- /bin/sh -c "$guest_cmd" sh "$probe" "${tools[@]}" >"$out" 2>"$err"
rc=$?
vm_run_outcome "$rc"

grep -E '^(sector-trim|log0)' "$out"
for step in sfdisk mkfs mount probe fsck sums; do expect "$step-rc: 0"; done
# The SATA disk goes through libata; the USB stick has no command set of ours.
expect "bus /dev/sda: rc=0 bus=1"
expect "bus /dev/sdb: rc=0 bus=3"
expect "log3: Bus Type: 11"
expect "log3: Bus Type: 7"
expect "partition-before-refresh: 0"
expect "refresh /dev/sda: rc=0"
expect "partition-after-refresh: 2"
expect "sector-trim-place /dev/sda1: err=0 kind=0 disk=/dev/sda start=2048"
# Ranges only inside the partition, at least the 16 MiB deleted, all zeros afterwards.
expect_re "sector-trim /dev/sda1: rc=0 commands=[1-9][0-9]* failed=0 progress-calls=[1-9][0-9]* sectors=[0-9]+ outside=0 nonzero-after=0"
sectors=$(sed -n 's/^sector-trim \/dev\/sda1: .* sectors=\([0-9]*\) .*/\1/p' "$out")
if [ "${sectors:-0}" -ge 32768 ]; then echo "ok: $sectors sectors trimmed"; else
  echo "MISSING: at least 32768 sectors trimmed (got ${sectors:-none})"; fails=$((fails + 1)); fi
for step in mkfat fat-mount fat-sums; do expect "$step-rc: 0"; done
expect "sector-trim-place /dev/sda2: err=0 kind=0 disk=/dev/sda start=83968"
# vfat tells no file extents (FIEMAP): refused before its free space is filled, and
# the named space file is gone.
expect "log0: platform_trim_volume: Cannot get volume LAB offset error 95"
expect "sector-trim /dev/sda2: rc=28 commands=0 failed=0 progress-calls=0 sectors=0 outside=0 nonzero-after=0"
expect_re "fat-entries: \. \.\. (keep|KEEP) "
expect "entries: . .. keep1 keep2 keep3 lost+found "
if [ "$fails" != 0 ]; then
  echo "FAIL: $fails checks"
  cat "$out"
  tail -n 20 "$err"
  exit 1
fi
echo "PASS"
