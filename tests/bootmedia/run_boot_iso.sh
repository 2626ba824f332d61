#!/usr/bin/env bash
# Boots a medium built from the demo's live system and our updater in QEMU (SeaBIOS)
# with a SATA disk carrying the drive's serial number: the guest's console must show
# the updater started with the medium's arguments, finding that disk, reading the
# package entry and the disk refusing DOWNLOAD MICROCODE.
#   iso: built through buildBootMedia, booted as a CD (El Torito); xorriso must report
#        its no-emulation boot image.
#   usb: a partitioned FAT stick image, written by writeBootUsb in a guest that mounts
#        it (the initramfs is rebuilt on the host), made bootable by extlinux and the
#        SYSLINUX MBR, booted as a USB disk.
#   run_boot_iso.sh iso|usb HARNESS BUILD_MEDIUM FLARN KESTRUM_CATALOG MAKE_LIVE_SYSTEM
set -uo pipefail
kind=$1 harness=$2 build=$3 flarn=$4 catalog=$5 make_live=$6
skip() { echo "SKIP: $*"; exit 77; }
command -v qemu-system-x86_64 >/dev/null || [ "$(id -u)" = 0 ] || skip "no QEMU and no root to install it"
for f in /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/modules/bios/ldlinux.c32 /bin/busybox; do
  [ -r "$f" ] || skip "$f missing (isolinux, syslinux-common, busybox-static)"
done
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
"$make_live" "$work/Core.iso" "$flarn" "$catalog" "$harness" || skip "the live system could not be built here"
head -c 131072 /dev/urandom >"$work/image.bin"
serial=KRV1VR0001207
if [ "$kind" = iso ]; then
  "$build" iso "$work/Core.iso" "$flarn" "$work/image.bin" 1A0103KRV "$serial" "$work/medium.iso" ||
    { echo "FAIL: build_medium"; exit 1; }
  if command -v xorriso >/dev/null; then
    report=$(xorriso -indev "$work/medium.iso" -report_el_torito plain 2>&1)
    echo "$report" | grep -E "El Torito (boot img|catalog)"
    echo "$report" | grep -Eq "boot img +: +1 +BIOS +y +none" || { echo "$report"; echo "FAIL: no no-emulation BIOS boot image"; exit 1; }
  fi
  boot=(--boot-cdrom "$work/medium.iso")
else
  for f in /usr/bin/extlinux /usr/lib/syslinux/mbr/mbr.bin /sbin/sfdisk /sbin/mkfs.vfat; do
    [ -e "$f" ] || skip "$f missing (extlinux, syslinux-common, fdisk, dosfstools)"
  done
  "$build" initramfs "$work/Core.iso" "$flarn" "$work/image.bin" 1A0103KRV "$serial" "$work/core.gz" ||
    { echo "FAIL: build_medium initramfs"; exit 1; }
  # A 300 MiB stick with one FAT32 partition from 1 MiB, made without mounting anything.
  truncate -s 300M "$work/stick.img" && printf 'label: dos\nstart=2048, type=c\n' | /sbin/sfdisk -q "$work/stick.img" &&
    /sbin/mkfs.vfat -F 32 -C "$work/part.img" $((299 * 1024)) >/dev/null &&
    dd if="$work/part.img" of="$work/stick.img" bs=1M seek=1 conv=notrunc status=none || { echo "FAIL: stick image"; exit 1; }
  rm -f "$work/part.img"
  "$harness" --tcg --timeout 300 --mem 1024 --usb-stick "file=$work/stick.img,format=raw" \
    --copy "$build" --copy "$work/Core.iso" --copy "$work/core.gz" --copy /usr/bin/extlinux \
    --copy /usr/lib/syslinux/mbr/mbr.bin -- \
    sh -c "mkdir -p /mnt/stick && mount -t vfat /dev/sda1 /mnt/stick && \
           '$build' write-usb '$work/Core.iso' '$work/core.gz' /mnt/stick && ls /mnt/stick/boot/syslinux && umount /mnt/stick" ||
    { echo "FAIL: writeBootUsb in the guest"; exit 1; }
  [ "$(head -c 440 "$work/stick.img" | od -An -tx1)" = "$(head -c 440 /usr/lib/syslinux/mbr/mbr.bin | od -An -tx1)" ] ||
    { echo "FAIL: no SYSLINUX MBR code on the stick"; exit 1; }
  boot=(--boot-usb "$work/stick.img")
fi

out=$("$harness" --tcg --timeout 400 "${boot[@]}" \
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
[ $fail = 0 ] && echo "PASS: the $kind medium boots and starts the updater for $serial"
exit $fail
