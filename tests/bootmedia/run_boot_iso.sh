#!/usr/bin/env bash
# Boots an ISO built through buildBootMedia from the demo's live system and our updater
# in QEMU (SeaBIOS, El Torito) with a SATA disk carrying the drive's serial number: the
# guest's console must show the updater started with the medium's arguments, finding
# that disk, reading the package entry and the disk refusing DOWNLOAD MICROCODE. The ISO
# must also satisfy xorriso's El Torito report.
#   run_boot_iso.sh HARNESS BUILD_MEDIUM FLARN KESTRUM_CATALOG MAKE_LIVE_SYSTEM
set -uo pipefail
harness=$1 build=$2 flarn=$3 catalog=$4 make_live=$5
skip() { echo "SKIP: $*"; exit 77; }
command -v qemu-system-x86_64 >/dev/null || [ "$(id -u)" = 0 ] || skip "no QEMU and no root to install it"
for f in /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/modules/bios/ldlinux.c32 /bin/busybox; do
  [ -r "$f" ] || skip "$f missing (isolinux, syslinux-common, busybox-static)"
done
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
"$make_live" "$work/Core.iso" "$flarn" "$catalog" "$harness" || skip "the live system could not be built here"
head -c 131072 /dev/urandom >"$work/image.bin"
serial=KRV1VR0001207
"$build" iso "$work/Core.iso" "$flarn" "$work/image.bin" 1A0103KRV "$serial" "$work/medium.iso" ||
  { echo "FAIL: build_medium"; exit 1; }

if command -v xorriso >/dev/null; then
  report=$(xorriso -indev "$work/medium.iso" -report_el_torito plain 2>&1)
  echo "$report" | grep -E "El Torito (boot img|catalog)" || { echo "$report"; echo "FAIL: no El Torito boot image"; exit 1; }
  echo "$report" | grep -Eq "boot img +: +1 +BIOS +y +none" || { echo "FAIL: not a no-emulation BIOS boot image"; exit 1; }
fi

out=$("$harness" --tcg --timeout 400 --boot-cdrom "$work/medium.iso" \
        --disk "model=KRV SSD Vireo 120GB,serial=$serial,size=64M" --disk "model=OTHER,serial=OTHER0001,size=64M" \
        --until 'flarn: (the drive refused|firmware download accepted|no drive|package entry .* not read)' 2>&1)
rc=$?
echo "$out" | grep -E "kestrum-live|flarn:"
[ $rc = 0 ] || { echo "$out" | tail -40; echo "FAIL: the guest did not get to the updater's outcome (rc $rc)"; exit 1; }
fail=0
for want in "flarn: started as /usr/bin/flarn -fwupd -pkg /etc/FW.pkg -serial $serial" \
            "flarn: drive /dev/sd[a-z] has serial number $serial" \
            "flarn: package entry 1A0103KRV: 131072 bytes" \
            "flarn: the drive refused the firmware download"; do
  echo "$out" | grep -Eq "^$want" || { echo "FAIL: missing: $want"; fail=1; }
done
[ $fail = 0 ] && echo "PASS: the ISO boots and starts the updater for $serial"
exit $fail
