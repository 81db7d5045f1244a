#!/usr/bin/env bash
# make install then make uninstall into a staging root, with the build folder
# gone in between as after `make clean`: every file and every folder the
# install created is removed, and a folder that was there before, with a file
# of someone else's, is kept.
# Usage: tests/install_uninstall.sh BUILD
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export DESTDIR=$tmp/root INSTALL_RECORD=$tmp/record
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$DESTDIR/usr/local/share/man"
touch "$DESTDIR/usr/local/share/man/someone-elses"
"$here/scripts/install" "$build" /usr/local >/dev/null
[ -x "$DESTDIR/usr/local/bin/glowflock" ] || fail "the program was not installed"
[ -f "$DESTDIR/usr/local/share/doc/glowflock/copyright" ] || fail "the copyright was not installed"

# Only the record is needed to uninstall, not the build folder.
mv "$build" "$build.away"
trap 'mv "$build.away" "$build"; rm -rf "$tmp"' EXIT
"$here/scripts/install" --uninstall >/dev/null
left=$(cd "$DESTDIR" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./usr ./usr/local ./usr/local/share ./usr/local/share/man ./usr/local/share/man/someone-elses " ] ||
  fail "left behind: $left"
[ ! -e "$INSTALL_RECORD" ] || fail "the record was kept"
if "$here/scripts/install" --uninstall >/dev/null; then fail "a second uninstall claimed success"; fi
echo "install and uninstall: clean"
