#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt (or in the list files
# given) that are missing. Only absent packages are installed; nothing is done when
# all are present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg; do
  case "$pkg" in ''|'#'*) continue ;; esac
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done < <(if [ $# -gt 0 ]; then cat "$@"; else cat "$here/packages.txt"; fi)
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Builds started together share one machine: one installer at a time, and what
# another run installed meanwhile is not installed again.
exec 9>"${TMPDIR:-/tmp}/kestrum-setup.lock"
flock 9
still=()
for pkg in "${missing[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || still+=("$pkg")
done
missing=("${still[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Stale or absent package lists make installs fail on a fresh machine.
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -1440 2>/dev/null | head -1)" ]; then
  $sudo apt-get update -q
fi
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
