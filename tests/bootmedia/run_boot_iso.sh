#!/usr/bin/env bash
# Boots the medium users get in QEMU (SeaBIOS): the demo's live system with kestrum-cli
# as its updater, built through buildBootMedia with a first-generation SandForce image
# for a drive's serial number. The medium carries a simulated fleet holding that drive
# (the kernel command line names it to the updater); a QEMU SATA disk sits beside it for
# the kernel's own disk path. The console must show the updater started as flarn with
# the medium's arguments, finding the drive, checking the package against the medium's
# record (the image here is not from signed content, so it says so), flashing it and
# reading the new revision back.
#   iso: built through buildBootMedia, booted as a CD (El Torito); xorriso must report
#        its no-emulation boot image.
#   usb: a partitioned FAT stick image, written by writeBootUsb in a guest that mounts
#        it (the initramfs is rebuilt on the host), made bootable by extlinux and the
#        SYSLINUX MBR, booted as a USB disk.
#   hybrid: the ISO written as it is to a disk image, booted as a USB disk.
#   FIRMWARE bios (SeaBIOS) or uefi (OVMF: GRUB's EFI image from the ESP or the stick).
#   run_boot_iso.sh iso|hybrid|usb bios|uefi HARNESS BUILD_MEDIUM KESTRUM_CLI KESTRUM_CATALOG MAKE_LIVE_SYSTEM
set -uo pipefail
kind=$1 firmware=$2 harness=$3 build=$4 cli=$5 catalog=$6 make_live=$7
fw=()
skip() { echo "SKIP: $*"; exit 77; }
command -v qemu-system-x86_64 >/dev/null || [ "$(id -u)" = 0 ] || skip "no QEMU and no root to install it"
for f in /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/modules/bios/ldlinux.c32 /bin/busybox; do
  [ -r "$f" ] || skip "$f missing (isolinux, syslinux-common, busybox-static)"
done
if [ "$firmware" = uefi ]; then
  fw=(--uefi)
  [ -r /usr/share/OVMF/OVMF_CODE_4M.fd ] || skip "no OVMF (package ovmf)"
fi
for f in /usr/bin/grub-mkstandalone /usr/lib/grub/x86_64-efi /usr/lib/ISOLINUX/isohdpfx.bin /usr/bin/mcopy; do
  [ -e "$f" ] || skip "$f missing (grub-efi-amd64-bin, grub-common, isolinux, mtools)"
done
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
start=$(date +%s)

serial=KRV1VR0001207 config=1A0103KRV
cat >"$work/fleet.json" <<EOF
{"timeScale": 0.001, "drives": [
  {"path": "/dev/sdb", "family": "SF1", "model": "KRV SSD Vireo 120GB", "serial": "$serial",
   "firmware": "1.3.2", "sfConfigId": "$config"}]}
EOF
# The updater without its debug sections: the boot loader reads the initramfs through
# the BIOS, which is slow under TCG.
updater=$work/kestrum-cli
objcopy --strip-debug "$cli" "$updater" 2>/dev/null || cp "$cli" "$updater"
"$make_live" --fleet "$work/fleet.json" "$work/Core.iso" "$updater" "$catalog" "$harness" ||
  skip "the live system could not be built here"
"$catalog" image sf1 1.3.6 262144 "$work/image.bin" || { echo "FAIL: no SandForce image"; exit 1; }
if [ "$kind" = iso ] || [ "$kind" = hybrid ]; then
  "$build" iso "$work/Core.iso" "$updater" "$work/image.bin" "$config" "$serial" "$work/medium.iso" ||
    { echo "FAIL: build_medium"; exit 1; }
  if command -v xorriso >/dev/null; then
    report=$(xorriso -indev "$work/medium.iso" -report_el_torito plain 2>&1)
    echo "$report" | grep -E "El Torito (boot img|catalog)"
    echo "$report" | grep -Eq "boot img +: +1 +BIOS +y +none" || { echo "$report"; echo "FAIL: no no-emulation BIOS boot image"; exit 1; }
    echo "$report" | grep -Eq "boot img +: +2 +UEFI +y +none" || { echo "$report"; echo "FAIL: no no-emulation UEFI boot image"; exit 1; }
  fi
  boot=(--boot-cdrom "$work/medium.iso")
  if [ "$kind" = hybrid ]; then  # dd of the ISO to a disk
    dd if="$work/medium.iso" of="$work/disk.img" bs=1M status=none || { echo "FAIL: dd"; exit 1; }
    boot=(--boot-usb "$work/disk.img")
  fi
else
  for f in /usr/bin/extlinux /usr/lib/syslinux/mbr/mbr.bin /sbin/sfdisk /sbin/mkfs.vfat; do
    [ -e "$f" ] || skip "$f missing (extlinux, syslinux-common, fdisk, dosfstools)"
  done
  "$build" initramfs "$work/Core.iso" "$updater" "$work/image.bin" "$config" "$serial" "$work/core.gz" ||
    { echo "FAIL: build_medium initramfs"; exit 1; }
  # A 300 MiB stick with one FAT32 partition from 1 MiB, made without mounting anything.
  truncate -s 300M "$work/stick.img" && printf 'label: dos\nstart=2048, type=c\n' | /sbin/sfdisk -q "$work/stick.img" &&
    /sbin/mkfs.vfat -F 32 -C "$work/part.img" $((299 * 1024)) >/dev/null &&
    dd if="$work/part.img" of="$work/stick.img" bs=1M seek=1 conv=notrunc status=none || { echo "FAIL: stick image"; exit 1; }
  rm -f "$work/part.img"
  "$harness" --tcg --timeout 300 --mem 1024 --usb-stick "file=$work/stick.img,format=raw" \
    --copy "$build" --copy "$work/Core.iso" --copy "$work/core.gz" --copy /usr/bin/extlinux \
    --copy /usr/lib/syslinux/mbr/mbr.bin --copy /usr/bin/grub-mkstandalone --copy /usr/lib/grub/x86_64-efi \
    -- \
    sh -c "mkdir -p /mnt/stick && mount -t vfat /dev/sda1 /mnt/stick && \
           '$build' write-usb '$work/Core.iso' '$work/core.gz' /mnt/stick && ls /mnt/stick/boot/syslinux && umount /mnt/stick" ||
    { echo "FAIL: writeBootUsb in the guest"; exit 1; }
  [ "$(head -c 440 "$work/stick.img" | od -An -tx1)" = "$(head -c 440 /usr/lib/syslinux/mbr/mbr.bin | od -An -tx1)" ] ||
    { echo "FAIL: no SYSLINUX MBR code on the stick"; exit 1; }
  boot=(--boot-usb "$work/stick.img")
fi
built=$(date +%s)

out=$("$harness" --tcg --timeout 500 --mem 1024 "${fw[@]}" "${boot[@]}" --disk "model=OTHER,serial=OTHER0001,size=64M" \
        --until 'kestrum-live: profile finished with status' 2>&1)
rc=$?
echo "$out" | grep -E "kestrum-live|serial number|^Found|Reading the update|WARNING|Installing|Update|read back|kestrum-cli:"
[ $rc = 0 ] || { echo "$out" | tail -40; echo "FAIL: the guest did not get to the updater's end (rc $rc)"; exit 1; }
fail=0
for want in "kestrum-live: running /usr/bin/flarn -fwupd -pkg /etc/FW.pkg -serial $serial" \
            "Looking for the drive with serial number $serial..." \
            "Found /dev/sdb: KRV SSD Vireo 120GB, firmware 1.3.2, configuration $config" \
            "WARNING: the content on this medium was not signed; its package is checked only against the record" \
            "Update completed successfully." \
            "Firmware revision read back from /dev/sdb: 1.3.6" \
            "kestrum-live: profile finished with status 0"; do
  echo "$out" | grep -Fq -- "$want" || { echo "FAIL: missing: $want"; fail=1; }
done
echo "figures: medium built in $((built - start)) s, booted to the updater's end in $(($(date +%s) - built)) s"
[ $fail = 0 ] && echo "PASS: the $kind medium ($firmware) boots kestrum-cli as flarn, which flashes $serial to 1.3.6"
exit $fail
