#!/usr/bin/env bash
# install_test.sh SOURCE_DIR WORK_DIR
#
# Builds the packages with scripts/package (lintian errors fail it). kestrum-cli is
# installed alone into a fresh Debian 12 minbase root first: no Qt in its dependencies,
# its program or the root, and it runs there on the demo fleet. Then all packages go
# into another fresh root, where the test checks what a user gets: the files and their
# modes, kestrum-cli on the demo fleet, the window started without rights, the update
# server answering, and the desktop entry, metainfo and polkit action as the validators
# and pkexec read them.
#
# The clean root is made once by debootstrap and cached as a tarball, with the .deb
# files apt fetched, in $KESTRUM_DEB_CACHE (default ~/.cache/kestrum-deb). The mirror
# is the host's own Debian mirror from its apt sources, or $KESTRUM_DEBIAN_MIRROR.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$2
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; failed=1; }
failed=0

[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot)"
for t in debootstrap dpkg-buildpackage lintian desktop-file-validate appstreamcli jq xmllint curl; do
  command -v "$t" >/dev/null || skip "$t is not installed (scripts/setup.sh installs it)"
done

cache=${KESTRUM_DEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrum-deb}
tarball="$cache/bookworm-minbase.tar.gz"
mkdir -p "$cache/archives" "$work"

mirror=${KESTRUM_DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  # The first URI of a stanza or line that serves bookworm itself (not -security).
  mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
      /^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") found = 1 }
      /^$/ { if (found && uri != "") { print uri; exit } uri = ""; found = 0 }
      END { if (found && uri != "") print uri }' | head -1)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' \
                               /etc/apt/sources.list 2>/dev/null || true)
fi
[ -n "$mirror" ] || skip "no Debian mirror in the apt sources; set KESTRUM_DEBIAN_MIRROR"
curl -fsS --max-time 20 -o /dev/null "$mirror/dists/bookworm/Release" ||
  skip "the Debian mirror $mirror cannot be reached"

echo "== packages"
"$src/scripts/package" -o "$work/deb"
cli_deb=$(ls "$work"/deb/kestrum-cli_*_amd64.deb)
debs=("$work"/deb/kestrum_*_amd64.deb "$cli_deb" "$work"/deb/kestrum-update-server_*_amd64.deb)

echo "== package relations"
pkg_version=$(dpkg-deb -f "$cli_deb" Version)
for f in Depends Recommends Pre-Depends; do
  dpkg-deb -f "$cli_deb" "$f" | grep -i qt && fail "kestrum-cli's $f names Qt"
done
dpkg-deb -f "$work"/deb/kestrum_*_amd64.deb Depends | tr ',' '\n' | grep -qx " *kestrum-cli (= $pkg_version)" ||
  fail "kestrum does not depend on kestrum-cli (= $pkg_version)"
# The files that moved out of kestrum: kestrum-cli takes them over from an older one.
for f in Breaks Replaces; do
  dpkg-deb -f "$cli_deb" "$f" | grep -q "kestrum (<< $pkg_version" || fail "kestrum-cli has no $f on the older kestrum"
done

if [ ! -s "$tarball" ]; then
  echo "== clean Debian 12 root (debootstrap minbase, cached in $cache)"
  boot=$(mktemp -d "$cache/boot.XXXXXX")
  debootstrap --variant=minbase bookworm "$boot/root" "$mirror" >"$boot/log" 2>&1 ||
    { tail -20 "$boot/log"; rm -rf --one-file-system "$boot"; echo "FAIL: debootstrap"; exit 1; }
  tar -C "$boot/root" -czf "$tarball.part" . && mv "$tarball.part" "$tarball"
  rm -rf --one-file-system "$boot"
fi

tmp=$(mktemp -d "$work/root.XXXXXX")
roots=()
cleanup() {
  local p r
  for p in ${server_pid:-} ${gui_pid:-} ${xvfb_pid:-} ${polkitd_pid:-} ${dbus_pid:-}; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for r in "${roots[@]}"; do
    umount "$r/dev/pts" 2>/dev/null || true
    umount "$r/proc" 2>/dev/null || true
    # Never delete through a mount that is still there.
    if grep -q " $r/" /proc/mounts; then echo "left $tmp in place: $r still mounted"; return; fi
  done
  rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT
new_root() {  # new_root DIR: a fresh root from the cached one, with proc and devpts
  roots+=("$1")
  mkdir "$1"
  tar -C "$1" -xzf "$tarball"
  mount -t proc proc "$1/proc"
  # A private devpts instance, for apt's terminal log.
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$1/dev/pts"
  cp /etc/resolv.conf "$1/etc/resolv.conf" 2>/dev/null || true
  cp "$cache"/archives/*.deb "$1/var/cache/apt/archives/" 2>/dev/null || true
}
install_debs() {  # install_debs LOG DEB... [PACKAGE...]: apt-get install in $root, without recommends
  local log=$1 d inside=()
  shift
  mkdir -p "$root/tmp/debs"
  for d in "$@"; do
    if [ -f "$d" ]; then cp "$d" "$root/tmp/debs/"; inside+=("/tmp/debs/$(basename "$d")"); else inside+=("$d"); fi
  done
  in_root apt-get update -q >/dev/null
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${inside[@]}" \
    >"$log" 2>&1 || { tail -30 "$log"; echo "FAIL: apt-get install"; exit 1; }
  cp "$root"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true
  grep -E "^(E|W):" "$log" && fail "apt-get reported errors or warnings"
  return 0
}
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
mkdir -p "$tmp/fleet"
cp "$src/demo/fleet.json" "$tmp/fleet/fleet.json"

echo "== kestrum-cli alone"
root="$tmp/cli-root"
new_root "$root"
install_debs "$tmp/apt-cli.log" "$cli_deb"
in_root dpkg-query -W -f='${Package}\n' | grep -i 'qt' && fail "installing kestrum-cli brought Qt packages"
[ -e "$root/usr/bin/kestrum" ] && fail "kestrum-cli installed the window"
in_root ldd /usr/bin/kestrum-cli >"$tmp/ldd-cli.txt" || fail "ldd kestrum-cli"
grep -i 'qt\|not found' "$tmp/ldd-cli.txt" && fail "kestrum-cli links Qt or misses a library"
for f in /usr/bin/kestrum-cli /usr/share/man/man8/kestrum-cli.8.gz /usr/share/bash-completion/completions/kestrum-cli \
         /etc/kestrum/settings.conf; do
  [ -e "$root$f" ] || fail "kestrum-cli lacks $f"
done
[ "$(readlink "$root/usr/bin/flarn")" = kestrum-cli ] || fail "flarn is not a link to kestrum-cli"
[ "$(readlink "$root/usr/share/bash-completion/completions/flarn")" = kestrum-cli ] ||
  fail "flarn's completion is not a link to kestrum-cli's"
in_root kestrum-cli --help >"$tmp/help.txt" 2>&1 && grep -q '^  list' "$tmp/help.txt" ||
  { cat "$tmp/help.txt"; fail "kestrum-cli --help"; }
mkdir -p "$root/tmp/fleet" && cp "$tmp/fleet/fleet.json" "$root/tmp/fleet/"
in_root env KESTRUM_SIM_FLEET=/tmp/fleet/fleet.json kestrum-cli list >"$tmp/list-alone.txt" 2>&1 ||
  { cat "$tmp/list-alone.txt"; fail "kestrum-cli list"; }
want_makers=$(in_root env KESTRUM_SIM_FLEET=/tmp/fleet/fleet.json kestrum-cli --json list --all |
              jq -r '.drives[] | select(.maker) | .path' | sort)
got=$(awk 'NR > 1 { print $1 }' "$tmp/list-alone.txt" | sort)
[ -n "$got" ] && [ "$got" = "$want_makers" ] || fail "kestrum-cli list alone gives [$(echo $got)], the maker's drives are [$(echo $want_makers)]"
# The installed completion, as a shell loads it (no bash-completion package here).
reply=$(in_root env KESTRUM_SIM_FLEET=/tmp/fleet/fleet.json bash -c '
  source /usr/share/bash-completion/completions/flarn
  COMP_WORDS=(kestrum-cli in); COMP_CWORD=1; _kestrum_cli kestrum-cli in kestrum-cli; echo "${COMPREPLY[*]}"
  COMP_WORDS=(kestrum-cli info /dev/sdb); COMP_CWORD=2; _kestrum_cli kestrum-cli /dev/sdb info; echo "${COMPREPLY[*]}"')
[ "$reply" = "$(printf 'info\n/dev/sdb')" ] || fail "the installed completion gives [$reply]"
echo "kestrum-cli alone: $(in_root dpkg-query -W -f='${Package}\n' | wc -l) packages in the root, no Qt"

echo "== install over the kestrum that held the command line"
root="$tmp/root"
new_root "$root"
# A stand-in for the kestrum before the split: kestrum-cli, flarn, its page in
# section 1 and the settings file as its conffile. The new packages take them over.
old="$tmp/old-kestrum"
mkdir -p "$old/DEBIAN" "$old/usr/bin" "$old/usr/share/man/man1" "$old/etc/kestrum"
printf '#!/bin/sh\nexit 0\n' >"$old/usr/bin/kestrum-cli" && chmod 755 "$old/usr/bin/kestrum-cli"
ln -s kestrum-cli "$old/usr/bin/flarn"
echo '.TH KESTRUM-CLI 1' | gzip -9n >"$old/usr/share/man/man1/kestrum-cli.1.gz"
dpkg-deb --fsys-tarfile "$cli_deb" | tar -xO ./etc/kestrum/settings.conf >"$old/etc/kestrum/settings.conf"
chmod 600 "$old/etc/kestrum/settings.conf"
echo /etc/kestrum/settings.conf >"$old/DEBIAN/conffiles"
printf 'Package: kestrum\nVersion: 4.7.1.358\nArchitecture: amd64\nMaintainer: x <x@x.example>\nDescription: old\n' \
  >"$old/DEBIAN/control"
dpkg-deb --root-owner-group --build "$old" "$tmp/kestrum_4.7.1.358_amd64.deb" >/dev/null
cp "$tmp/kestrum_4.7.1.358_amd64.deb" "$root/tmp/"
in_root dpkg -i /tmp/kestrum_4.7.1.358_amd64.deb >"$tmp/dpkg-old.log" 2>&1 || { cat "$tmp/dpkg-old.log"; fail "the old kestrum"; }
# A font, so that the window started below draws its texts.
install_debs "$tmp/apt.log" "${debs[@]}" fonts-dejavu-core
for f in /usr/bin/kestrum-cli /usr/bin/flarn /etc/kestrum/settings.conf; do
  [ "$(in_root dpkg-query -S "$f" 2>/dev/null)" = "kestrum-cli: $f" ] || fail "$f is not kestrum-cli's after the upgrade"
done
[ -e "$root/usr/share/man/man1/kestrum-cli.1.gz" ] && fail "the old section-1 page is still there"

echo "== installed files"
for f in /usr/bin/kestrum /usr/bin/kestrum-cli /usr/bin/kestrum-update-server /usr/bin/kestrum-catalog; do
  [ -x "$root$f" ] || fail "$f is missing"
done
# Programs for the administrator and the daemon are in section 8; flarn's page is a
# link to kestrum-cli's.
for m in kestrum.1 kestrum-catalog.1 kestrum-cli.8 flarn.8 kestrum-update-server.8; do
  [ -e "$root/usr/share/man/man${m##*.}/$m.gz" ] || fail "manual page $m is missing"
done
[ "$(readlink "$root/usr/share/man/man8/flarn.8.gz")" = kestrum-cli.8.gz ] ||
  fail "flarn.8.gz is not a link to kestrum-cli.8.gz"
# The PNG header (IHDR) holds width and height as big-endian words at byte 16.
for s in 16 22 24 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${s}x${s}/apps/com.krv.kestrum.png"
  [ "$(od -An -tu1 -j16 -N8 "$icon" 2>/dev/null | awk '{ print $3*256+$4, $7*256+$8 }')" = "$s $s" ] ||
    fail "icon ${s}x${s} is missing or not $s pixels square"
done
[ -s "$root/usr/share/icons/hicolor/scalable/apps/com.krv.kestrum.svg" ] || fail "the scalable icon is missing"
conf="$root/etc/kestrum/settings.conf"
[ "$(stat -c '%u %a' "$conf")" = "0 600" ] || fail "settings.conf is $(stat -c '%u %a' "$conf"), not root 600"
in_root dpkg-query -W -f='${Conffiles}\n' kestrum-cli | grep -q /etc/kestrum/settings.conf ||
  fail "settings.conf is not a conffile"
# Every setting the program knows is described in the example, and only those.
known=$(grep -o '^KSETTING("[^"]*"' "$src/common/settings_defaults.def" | cut -d'"' -f2 | grep -v '^test\.' | sort)
described=$(sed -n 's/^#\([a-z][a-z._]*\) = .*/\1/p' "$conf" | sort)
[ "$known" = "$described" ] || fail "settings.conf describes [$described], the program knows [$known]"
grep -q '^[^#[:space:]]' "$conf" && fail "settings.conf overrides a default; every setting should be commented out"

echo "== kestrum-cli"
cli() { in_root env KESTRUM_SIM_FLEET=/tmp/fleet/fleet.json kestrum-cli "$@"; }
if in_root kestrum-cli --help 2>&1 | grep -q -- '--version'; then
  version=$(in_root kestrum-cli --version) || fail "kestrum-cli --version failed"
  echo "$version"
  grep -q '4\.7\.1' <<<"$version" || fail "kestrum-cli --version does not name 4.7.1: $version"
else
  echo "SKIPPED step: kestrum-cli has no --version option yet (its --help names none)"
fi
mkdir -p "$root/tmp/fleet"
cp "$tmp/fleet/fleet.json" "$root/tmp/fleet/fleet.json"
# The demo fleet lists its drives by path; every one is listed with --all, and the
# default list is exactly those the program marks as the maker's.
cli --json list --all >"$tmp/all.json" || fail "kestrum-cli list --all --json failed"
cli --json list >"$tmp/list.json" || fail "kestrum-cli list --json failed"
want=$(jq -r '.drives[].path' "$src/demo/fleet.json" | sort)
got=$(jq -r '.drives[].path' "$tmp/all.json" | sort)
[ "$want" = "$got" ] || fail "list --all gives [$got], the fleet has [$want]"
makers=$(jq -r '.drives[] | select(.maker) | .path' "$tmp/all.json" | sort)
listed=$(jq -r '.drives[].path' "$tmp/list.json" | sort)
[ -n "$listed" ] && [ "$makers" = "$listed" ] || fail "list gives [$listed], the maker's drives are [$makers]"
jq -e '.ok == true and .status == 0 and (.drives | all(.model != "" and .serial != ""))' "$tmp/list.json" \
  >/dev/null || fail "list --json: not a success with model and serial of each drive"
echo "list --json: $(wc -l <<<"$listed") drives of the maker, $(wc -l <<<"$got") in all"

echo "== kestrum"
# The window comes up from the installed files alone (libraries, the Qt platform
# plugin): as root on the demo fleet it lists the drives; started by hand as an
# ordinary user on the real machine it only says it needs administrator rights.
# Both screenshots are kept in WORK_DIR for a look.
window() {  # window NAME [env...]: runs kestrum, keeps WORK_DIR/window-NAME.png
  local name=$1; shift
  rm -f "$root/tmp/home/window.png"
  in_root "$@" HOME=/tmp/home QT_QPA_PLATFORM=offscreen KESTRUM_SCREENSHOT=/tmp/home/window.png kestrum \
      >"$tmp/gui-$name.log" 2>&1 || { cat "$tmp/gui-$name.log"; fail "kestrum ($name) did not start"; }
  grep -i "error while loading\|could not load the qt platform" "$tmp/gui-$name.log" &&
    fail "kestrum ($name): missing library or plugin"
  cp "$root/tmp/home/window.png" "$work/window-$name.png" 2>/dev/null || fail "kestrum ($name) wrote no screenshot"
}
mkdir -p "$root/tmp/home" && chmod 1777 "$root/tmp/home"
window root env KESTRUM_SIM_FLEET=/tmp/fleet/fleet.json
window without-rights setpriv --reuid=65534 --regid=65534 --clear-groups env
echo "== kestrum-update-server"
in_root kestrum-catalog tools /tmp/srv kestrum 4.7.0 || fail "kestrum-catalog tools failed"
in_root kestrum-catalog fleet /tmp/srv /tmp/fleet/fleet.json >/dev/null || fail "kestrum-catalog fleet failed"
chroot "$root" kestrum-update-server --root /tmp/srv --port 0 --port-file /tmp/srv.port >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do [ -s "$root/tmp/srv.port" ] && break; sleep 0.1; done
port=$(cat "$root/tmp/srv.port" 2>/dev/null || true)
if [ -n "$port" ]; then
  curl -fsS --max-time 10 "http://127.0.0.1:$port/firmware/tools.xml" | grep -q '4\.7\.0' ||
    fail "the update server does not serve the tools file it was given"
else
  fail "kestrum-update-server did not start"
fi
kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; server_pid=

echo "== desktop entry, metainfo, polkit action"
desktop="$root/usr/share/applications/com.krv.kestrum.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.krv.kestrum.metainfo.xml" || fail "appstreamcli validate"
policy="$root/usr/share/polkit-1/actions/com.krv.kestrum.policy"
xmllint --noout "$policy" || fail "the polkit policy is not well-formed XML"
# polkit ships the DTD of its action files.
xmllint --noout --dtdvalid "$root/usr/share/polkit-1/policyconfig-1.dtd" "$policy" ||
  fail "the polkit policy does not follow polkit's DTD"
# pkexec finds the action by the program's full path: the desktop entry's command,
# the policy's path and the installed program must agree.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
action() { xmllint --xpath "string(//action[@id='com.krv.kestrum.run']/$1)" "$policy"; }
[ "$exec_line" = "pkexec $(action "annotate[@key='org.freedesktop.policykit.exec.path']")" ] ||
  fail "desktop Exec [$exec_line] does not run the policy's path through pkexec"
[ -x "$root${exec_line#pkexec }" ] || fail "the policy's program ${exec_line#pkexec } is not installed"
[ "$(action "annotate[@key='org.freedesktop.policykit.exec.allow_gui']")" = true ] || fail "allow_gui is not set"
for d in allow_any allow_inactive allow_active; do
  [ "$(action "defaults/$d")" = auth_admin ] || fail "$d is not auth_admin"
done
[ -x "$root/usr/bin/pkexec" ] || fail "pkexec is not installed with the package"

echo "== pkexec"
# polkitd itself reads the action: on the system bus of the root, without a login
# session, so the "any" default applies.
mkdir -p "$root/run/dbus"
chroot "$root" dbus-daemon --system --nofork >/dev/null 2>&1 &
dbus_pid=$!
sleep 0.5
chroot "$root" /usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &
polkitd_pid=$!
for _ in $(seq 50); do in_root pkaction --action-id com.krv.kestrum.run >/dev/null 2>&1 && break; sleep 0.1; done
in_root pkaction --action-id com.krv.kestrum.run --verbose >"$tmp/pkaction.txt" 2>&1 || true
for line in 'implicit any: *auth_admin' 'implicit inactive: *auth_admin' 'implicit active: *auth_admin' \
            'exec.path -> /usr/bin/kestrum' 'exec.allow_gui -> true'; do
  grep -q "$line" "$tmp/pkaction.txt" || { cat "$tmp/pkaction.txt"; fail "polkitd reads the action without [$line]"; }
done
as_user() { in_root setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp/home "$@"; }
# An ordinary user who starts the program through pkexec is asked for root's password
# under our action (pkexec's own text agent on a terminal; nothing is typed).
as_user timeout 5 script -qec "pkexec /usr/bin/kestrum" /dev/null </dev/null >"$tmp/pkexec.txt" 2>&1 || true
grep -q 'AUTHENTICATING FOR com.krv.kestrum.run' "$tmp/pkexec.txt" && grep -q 'Authenticating as: root' "$tmp/pkexec.txt" ||
  { cat "$tmp/pkexec.txt"; fail "pkexec /usr/bin/kestrum does not ask for the administrator under our action"; }
as_user sh -c 'sleep 30 & pkcheck --action-id com.krv.kestrum.run --process $!; r=$?; kill $!; exit $r' >/dev/null 2>&1 &&
  fail "an ordinary user is allowed the action without authentication"
# Authorized (root is, without a password), pkexec starts the window and it comes up
# on an X server, reached over loopback TCP because the root's /tmp is its own. (pkexec
# keeps the display for root whatever allow_gui says; an ordinary user's password
# cannot be given here, as polkit's agent helper needs a login session manager.)
if command -v Xvfb >/dev/null && command -v xwininfo >/dev/null; then
  Xvfb :58 -listen tcp -nolisten unix -ac -screen 0 1024x768x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin DISPLAY=127.0.0.1:58 pkexec /usr/bin/kestrum \
      >"$tmp/gui-pkexec.log" 2>&1 &
  gui_pid=$!
  shown=0
  for _ in $(seq 100); do
    xwininfo -display 127.0.0.1:58 -root -tree 2>/dev/null | grep -q '"PavonaKestrum v4.7.1.358"' && { shown=1; break; }
    sleep 0.1
  done
  [ $shown -eq 1 ] || { cat "$tmp/gui-pkexec.log"; fail "pkexec /usr/bin/kestrum shows no window on the display"; }
  # chroot, env and pkexec each exec the next, so this pid is the window's.
  kill "$gui_pid" 2>/dev/null; wait "$gui_pid" 2>/dev/null || true; gui_pid=
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; xvfb_pid=
else
  echo "SKIPPED step: Xvfb or xwininfo missing, the window under pkexec is not started"
fi
kill "$polkitd_pid" "$dbus_pid" 2>/dev/null || true; polkitd_pid= dbus_pid=

[ $failed -eq 0 ] && echo "packaging: all checks passed" || exit 1
