#!/usr/bin/env bash
# completion_test.sh SOURCE_DIR KESTRUM_CLI
#
# Sources the bash completion of kestrum-cli and flarn and calls its function as bash
# does on TAB (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT) for a table of command
# lines on the demo fleet, checking COMPREPLY: commands, each command's options as the
# program takes them, drives, their serial numbers, WWNs and links, and values of
# options. Run once in a plain shell and once under the bash-completion package, where
# words are split at colons as in /dev/disk/by-path names.
set -uo pipefail
src=$(cd "$1" && pwd)
cli=$(realpath "$2")
script="$src/data/kestrum-cli.bash-completion"
command -v jq >/dev/null || { echo "SKIPPED: jq is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/cwd" "$work/cwd/stick" "$work/links" "$work/links/by-id" "$work/links/by-id/more" \
      "$work/links/by-path"
ln -s "$cli" "$work/bin/kestrum-cli"
ln -s "$cli" "$work/bin/flarn"
cp "$src/demo/fleet.json" "$work/fleet.json"
touch "$work/cwd/FW.pkg" "$work/cwd/old FW.pkg"
export PATH="$work/bin:$PATH" KESTRUM_SIM_FLEET="$work/fleet.json"

# What the program itself says, to compare with: its usage's commands and its drives.
commands=$(kestrum-cli --help | sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\).*/\1/p' | sort)
[ -n "$commands" ] || { echo "FAIL: no commands in the usage text"; exit 1; }
kestrum-cli --json list >"$work/list.json" || { echo "FAIL: kestrum-cli --json list"; exit 1; }
paths=$(jq -r '.drives[].path' "$work/list.json" | sort)
wwns=$(jq -r '.drives[].wwn | select(. != "")' "$work/list.json" | sort)
vireo=$(jq -r '.drives[] | select(.serial == "KRV1VR0001207") | .path' "$work/list.json")
other=$(kestrum-cli --json list --all | jq -r '.drives[] | select(.maker | not) | .path' | head -1)
[ -n "$vireo" ] && [ -n "$other" ] && [ -n "$wwns" ] || { echo "FAIL: the demo fleet lacks a drive the cases need"; exit 1; }
# The same fleet for a user who is not an administrator: the program lists no drives.
jq '. + {admin: false}' "$work/fleet.json" >"$work/fleet-user.json"
KESTRUM_SIM_FLEET="$work/fleet-user.json" kestrum-cli --json list >/dev/null 2>&1 &&
  { echo "FAIL: the program lists drives for a user who is not an administrator"; exit 1; }
disks=$(for b in /sys/block/*; do [ -e "$b/device" ] && echo "/dev/${b##*/}"; done | sort)
# Links as udev makes them: one to a listed drive, one to another maker's, one elsewhere.
ln -s "$vireo" "$work/links/by-id/ata-KRV_SSD_Vireo_KRV1VR0001207"
ln -s "$other" "$work/links/by-id/ata-Othermaker_SSD"
ln -s /dev/null "$work/links/by-id/null"
ln -s "$vireo" "$work/links/by-path/pci-0000:00:1f.2-ata-2"

run_cases() {  # run_cases MODE: prints FAIL lines, returns 1 on any
  local mode=$1 failed=0
  if [ "$mode" = bash-completion ]; then
    # shellcheck disable=SC1091
    source /usr/share/bash-completion/bash_completion || return 1
  fi
  # shellcheck disable=SC1090
  source "$script" || return 1
  cd "$work/cwd" || return 1

  # complete_words WORD...: COMPREPLY, sorted, for the line of those words with the
  # cursor at the end of the last one (an empty last word: after a blank).
  complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    # The line as typed: bash makes a word of each colon, without blanks around it.
    COMP_LINE=$(printf '%s ' "$@" | sed 's/ : /:/g; s/ $//')
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _kestrum_cli "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}" 2>"$work/stderr"
    [ -s "$work/stderr" ] && { echo "FAIL [$mode] $*: the completion wrote on stderr: $(cat "$work/stderr")"; failed=1; }
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
  }
  # is WORD... = WANT...: COMPREPLY is exactly WANT (one word a line).
  is() {
    local words=() got want
    while [ "$1" != "=" ]; do words+=("$1"); shift; done
    shift
    got=$(complete_words "${words[@]}")
    want=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
    [ "$got" = "$want" ] || { echo "FAIL [$mode] '${words[*]}': got [$(echo $got)], want [$(echo $want)]"; failed=1; }
  }
  # has WORD... = WORD... !WORD...: COMPREPLY holds each WORD and none of the !WORDs.
  has() {
    local words=() got w
    while [ "$1" != "=" ]; do words+=("$1"); shift; done
    shift
    got=$(complete_words "${words[@]}")
    for w in "$@"; do
      if [ "${w:0:1}" = '!' ]; then
        grep -qxF -- "${w:1}" <<<"$got" && { echo "FAIL [$mode] '${words[*]}': offers ${w:1}"; failed=1; }
      else
        grep -qxF -- "$w" <<<"$got" || { echo "FAIL [$mode] '${words[*]}': lacks $w (got [$(echo $got)])"; failed=1; }
      fi
    done
  }

  # Commands, also after options given before one, and for help.
  # shellcheck disable=SC2086
  is kestrum-cli '' = $commands help
  is kestrum-cli in = info
  is kestrum-cli -v --json sm = smart
  # shellcheck disable=SC2086
  is kestrum-cli help '' = $commands help
  is kestrum-cli help up = update
  # Options: those taken before a command, and each command's own as its parser takes
  # them (list has --all but no --serial; erase refuses --all).
  has kestrum-cli -- = --json --help --version --yes --quiet --verbose '!--all' '!--serial' '!--package'
  has kestrum-cli - = -v -q -y -h --json
  has kestrum-cli update -- = --package --raw --folder --server --allow-downgrade --force --yes --serial --wwn \
      --json --all --check --dry-run --destroy-data '!--iso'
  has kestrum-cli list --a = --all
  has kestrum-cli list -- = --all --json '!--serial' '!--wwn' '!--package'
  has kestrum-cli erase -- = --yes --serial --dry-run --destroy-data '!--all' '!--package' '!--check'
  has kestrum-cli boot-media -- = --iso --usb --server --folder '!--package' '!--raw'
  has kestrum-cli health -- = --all --serial
  # Drives: the listed ones, by prefix; none for a command without DEVICE.
  # shellcheck disable=SC2086
  is kestrum-cli --json info '' = $paths
  # shellcheck disable=SC2086
  is kestrum-cli smart /dev/s = $paths
  is kestrum-cli info "$other" =
  is kestrum-cli list '' =
  is kestrum-cli info --serial KRV1 = KRV1VR0001207
  # shellcheck disable=SC2086
  is kestrum-cli info --wwn '' = $wwns
  # Typed by a user the program lists no drives for (sudo completes as the user): the
  # machine's whole disks, and no serial numbers.
  # shellcheck disable=SC2086
  KESTRUM_SIM_FLEET="$work/fleet-user.json" is kestrum-cli info '' = $disks
  KESTRUM_SIM_FLEET="$work/fleet-user.json" is kestrum-cli info --serial '' =
  # Links in a folder: only those to a listed drive, and the folders to walk into.
  is kestrum-cli info "$work/links/by-id/" = "$work/links/by-id/ata-KRV_SSD_Vireo_KRV1VR0001207" "$work/links/by-id/more/"
  is kestrum-cli info "$work/links/by-id/ata-O" =
  # Values: files (a blank in a name kept), folders.
  is kestrum-cli update "$vireo" --package F = FW.pkg
  is kestrum-cli update "$vireo" --package o = "old FW.pkg"
  is kestrum-cli boot-media /dev/sda --usb '' = stick
  is kestrum-cli boot-media /dev/sda --iso F = FW.pkg
  # flarn, the boot media's updater.
  has flarn - = -fwupd -pkg -serial --json
  is flarn -fwupd -serial KRV1V = KRV1VR0001207
  is flarn -fwupd -pkg F = FW.pkg
  if [ "$mode" = bash-completion ]; then
    # bash splits the word at the colons; the reply is the rest of the last part.
    is kestrum-cli info "$work/links/by-path/pci-0000" : 00 : 1f = 1f.2-ata-2
  fi
  return $failed
}

status=0
# Every option a command's help names is offered for it, so the parser takes what the
# help promises (the completion keeps only what the parser takes).
for c in $commands; do
  named=$(kestrum-cli "$c" --help | grep -E '^ +-' | sed -E 's/^ +//; s/  .*//' | grep -oE -- '--?[a-z][a-z-]*' | sort -u)
  offered=$(kestrum-cli --completion "$c" | sed -n 's/^option \([^ ]*\).*/\1/p' | sort -u)
  missing=$(comm -23 <(echo "$named") <(echo "$offered"))
  [ -z "$missing" ] || { echo "FAIL: $c --help names $(echo $missing), which its parser refuses"; status=1; }
done
( run_cases plain ) || status=1
if [ -r /usr/share/bash-completion/bash_completion ]; then
  ( run_cases bash-completion ) || status=1
else
  echo "SKIPPED step: bash-completion is not installed, its framework is not tried"
  [ $status -ne 0 ] || status=77  # the plain cases passed; the run as a whole is a skip
fi
[ $status -eq 0 ] && echo "completion: all cases passed"
exit $status
