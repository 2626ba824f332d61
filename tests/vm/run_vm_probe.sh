#!/usr/bin/env bash
# Boots a QEMU guest with two SATA disks (different identities, one WWN with NAA 5, one
# with NAA 2) and one virtio SCSI disk, runs vm_probe in it and checks what it saw.
#
#   run_vm_probe.sh RUN-IN-VM VM_PROBE [--record FIXTURE_DIR]
#
# Exit 0 when every check holds, 1 when one fails, 77 (skip) when the harness or QEMU
# cannot run here. --record also writes the sense data of the first SATA disk's and the
# SCSI disk's exchanges into FIXTURE_DIR, one file per exchange.
set -u
harness=$1 probe=$2
record=''
[ "${3:-}" = --record ] && record=${4:?--record wants a directory}

if [ ! -x "$harness" ]; then
  echo "SKIP: the VM harness is not at $harness (set KESTRUM_SATA_VM)"
  exit 77
fi

A_MODEL=KRV-SSD-ALPHA-120 A_SERIAL=KRVA00000001 A_FW=SAFM01A1 A_WWN=5001122334455661
B_MODEL=PAVONA-SATA-BETA-240 B_SERIAL=PVB000000002 B_FW=SBFW0205 B_WWN=2000112233445562
C_VENDOR=KRVSCSI C_PRODUCT=GAMMA-SAS-480 C_REV=G001

# smartctl and hdparm read the same SATA disks in the same guest, after the probe, as
# the reference for our SMART pages and the identity lines of our IDENTIFY report.
smartctl=$(command -v smartctl || echo /usr/sbin/smartctl)
hdparm=$(command -v hdparm || echo /sbin/hdparm)
for tool in "$smartctl" "$hdparm"; do
  if [ ! -x "$tool" ]; then
    echo "FAIL: $tool is missing (scripts/setup.sh installs smartmontools and hdparm)"
    exit 1
  fi
done
guest_cmd='p=$1 smartctl=$2 hdparm=$3
"$p"; rc=$?
for d in /dev/sda /dev/sdb; do
  echo "== smartctl $d"; "$smartctl" -A -v N,raw48 "$d"
  echo "== hdparm $d"; "$hdparm" -I "$d"
done
echo "== end"
exit $rc'

. "$(dirname "$0")/vm_check.sh"
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
start=$(date +%s%N)
"$harness" --timeout 300 \
  --disk "model=$A_MODEL,serial=$A_SERIAL,fwrev=$A_FW,wwn=0x$A_WWN,rotation_rate=1,discard=on,size=64M" \
  --disk "model=$B_MODEL,serial=$B_SERIAL,fwrev=$B_FW,wwn=0x$B_WWN,size=32M" \
  --scsi-disk "hba=virtio,vendor=$C_VENDOR,product=$C_PRODUCT,ver=$C_REV,serial=KRVC0003,size=16M" \
  --copy "$probe" --copy "$smartctl" --copy "$hdparm" \
  -- /bin/sh -c "$guest_cmd" sh "$probe" "$smartctl" "$hdparm" >"$out" 2>"$err"
rc=$?
wall_ms=$(( ($(date +%s%N) - start) / 1000000 ))

vm_run_outcome "$rc"


expect "admin: 1"
expect "win8-or-higher: 1"
expect "drives: 3"
# Disks in the guest: sda and sdb are the SATA disks in the order given, sdc the SCSI disk.
expect "drive /dev/sda: bus-rc=0 bus=1 class=2 capacity-rc=0 capacity=67108864"
expect "drive /dev/sdb: bus-rc=0 bus=1 class=2 capacity-rc=0 capacity=33554432"
expect "drive /dev/sdc: bus-rc=0 bus=2 class=3 capacity-rc=0 capacity=16777216"
for d in "sda $A_MODEL $A_SERIAL $A_FW $A_WWN zero" "sdb $B_MODEL $B_SERIAL $B_FW $B_WWN pattern"; do
  set -- $d
  expect "identify /dev/$1: rc=0 model=$2 serial=$3 fwrev=$4 wwn=$5"
  expect "identify-100 /dev/$1: rc=0 model=$2"
  expect "identify-tpsiu /dev/$1: rc=0 t-length=3 model=$2"
  expect "smart-data /dev/$1: rc=0 checksum=ok first-attribute=1"
  expect "smart-thresholds /dev/$1: rc=0 checksum=ok first-attribute=1"
  expect "vendor-fe /dev/$1: rc=37 buffer=zero"
  expect "set-features-xfer /dev/$1: rc=36"
  expect "native-max /dev/$1: rc=0 layout=descriptor max-lba-matches-capacity=yes"
  expect "write-sectors /dev/$1: rc=0"
  expect "read-sectors /dev/$1: rc=0 data=pattern"
  expect "dsm-trim /dev/$1: rc=0"
  # Only the disk with discard=on zeroes a trimmed range.
  expect "read-dma-ext /dev/$1: rc=0 data=$6"
  # 6.1 answers a PIO Data-In success with ABORTED COMMAND and Status DRQ, which the
  # SCSI rules reject (5, buffer left zero); a kernel with the D2H status gives 0.
  expect_re "scsi-identify /dev/$1: rc=(0 model=$2|5 model=)"
  expect "scsi-native-max /dev/$1: rc=0 sense=72/01/1d descriptor=09"
  expect "scsi-vendor-fe /dev/$1: rc=5"
  expect "drive-names /dev/$1: rc=0 count=2 first=/dev/$1 last=/dev/$1"
  expect "close /dev/$1: rc=0"
done
expect "log0: ATA status: 0x41 error: 0x04"
expect "log0: SCSI IO Error. SK: b, ASC: 0, ASCQ: 0"
expect "inquiry /dev/sdc: rc=0 vendor=$(printf '%-8s' $C_VENDOR) product=$(printf '%-16s' $C_PRODUCT) rev=$C_REV"
expect "ata-on-scsi /dev/sdc: rc=7 buffer=zero"
expect "close /dev/sdc: rc=0"
# The guest's root is its initramfs, which has no block device.
expect "system-drives: rc=28 count=0"

# SMART through our services against smartctl -A, attribute by attribute, and the
# report's identity lines against hdparm -I.
section() {  # the output of one tool for one disk
  awk -v h="== $1 $2" '$0 == h {on = 1; next} /^== / {on = 0} on' "$out"
}
for d in /dev/sda /dev/sdb; do
  expect "svc-smart $d: rc-data=0 rc-thresholds=0 attributes=$(section smartctl $d |
    grep -cE '^ *[0-9]+ [^ ]+ +0x[0-9a-f]{4} ')"
  ours=$(grep "^svc-smart-attr $d: " "$out" | sed "s|^svc-smart-attr $d: ||")
  theirs=$(section smartctl $d | awk '$1 ~ /^[0-9]+$/ && $3 ~ /^0x[0-9a-f][0-9a-f][0-9a-f][0-9a-f]$/ {
      t = ($6 == "---") ? "-01" : $6
      printf "id=%d flags=%s value=%s worst=%s thresh=%s raw=%s\n", $1, $3, $4, $5, t, $NF }')
  if [ -n "$theirs" ] && [ "$ours" = "$theirs" ]; then
    echo "ok: $d SMART attributes as smartctl -A shows them ($(echo "$theirs" | wc -l))"
  else
    echo "MISMATCH: $d SMART attributes"; echo "ours:"; echo "$ours"; echo "smartctl:"; echo "$theirs"
    fails=$((fails + 1))
  fi
  info=$(section hdparm $d)
  field() { echo "$info" | sed -n "s/^[[:space:]]*$1:[[:space:]]*//p" | sed 's/[[:space:]]*$//' | head -1; }
  expect "svc-identify $d: rc=0"
  expect "report-model $d: $(field 'Model Number')"
  expect "report-serial $d: $(field 'Serial Number')"
  expect "report-firmware $d: $(field 'Firmware Revision')"
  wwn=$(field 'Logical Unit WWN Device Identifier')
  expect "report-wwn $d: ${wwn:1:2}-${wwn:3:2}-${wwn:5:2} ${wwn:7:9}"
done
expect "report-model /dev/sda: $A_MODEL"
expect "report-wwn /dev/sda: 00-11-22 334455661"
expect "report-wwn /dev/sdb: 00-01-12 233445562"  # NAA 2: the 15 digits after the NAA nibble

if [ -n "$record" ]; then
  mkdir -p "$record"
  kernel=$(sed -n 's/^kernel: //p' "$out")
  # The first drive of each kind is the one probed first: labels repeat per disk.
  for label in $(sed -n 's/^exchange \([a-z0-9_]*\): .*/\1/p' "$out" | awk '!seen[$0]++'); do
    {
      echo "kernel $kernel"
      grep -m1 "^cdb $label: " "$out" | sed "s/^cdb $label: /cdb /"
      grep -m1 "^exchange $label: " "$out" | sed "s/^exchange $label: /result /"
      grep -m1 "^sense $label: " "$out" | sed -e "s/^sense $label: */sense /" -e "s/ *$//"
    } >"$record/$label.txt"
  done
  echo "recorded: $(ls "$record" | tr '\n' ' ')"
fi

echo "kernel: $(sed -n 's/^kernel: //p' "$out")"
echo "$(grep '^guest-uptime-at-start' "$out"), $(grep '^probe-run' "$out"), VM wall time: $wall_ms ms"
if [ "$fails" != 0 ]; then
  echo "FAIL: $fails checks failed; probe output:"
  cat "$out"
  exit 1
fi
echo "PASS"
