#!/usr/bin/env bash
# make install and make uninstall, from a build folder of the test's own (a
# copy of the checkout configured anew, with the program of BUILD in it):
# - an install into a folder the user may not write to says so in one line,
#   with what to do, and leaves nothing behind, neither there nor in /tmp;
# - an install into a staging root, then an uninstall with that build folder
#   gone (as after `make clean`), removes every file and every folder the
#   install created, and keeps a folder that was there before, with a file of
#   someone else's;
# - the install writes the documentation but not Debian's copyright and
#   changelog, which only the Debian package carries.
# Usage: tests/install_uninstall.sh BUILD
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$tmp/src"
(cd "$here" && git ls-files -z | xargs -0 cp --parents -t "$tmp/src")
cmake -S "$tmp/src" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cp "$build/glowflock" "$tmp/build/glowflock"
cmake --build "$tmp/build" --target compressed_docs >/dev/null
install=$tmp/src/scripts/install

# A user who may not write to the prefix: as root, the user nobody.
mkdir -p "$tmp/locked/share" "$tmp/user-tmp"
chmod 1777 "$tmp/user-tmp"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(runuser -u nobody --)
  chown -R nobody "$tmp/build"  # where cmake writes its install manifest
else
  chmod 555 "$tmp/locked" "$tmp/locked/share"
fi
if "${as_user[@]}" env TMPDIR="$tmp/user-tmp" INSTALL_RECORD="$tmp/user-tmp/record" \
     "$install" "$tmp/build" "$tmp/locked" >"$tmp/out" 2>"$tmp/err"; then
  fail "an install into a folder the user may not write to claimed success"
fi
[ "$(wc -l < "$tmp/err")" -eq 1 ] || fail "not one line: $(cat "$tmp/err")"
grep -q "^glowflock: cannot write to $tmp/locked.*sudo make install.*PREFIX=\$HOME/.local" "$tmp/err" ||
  fail "the line does not say what to do: $(cat "$tmp/err")"
[ -z "$(find "$tmp/locked" -mindepth 2)" ] || fail "a failed install wrote: $(find "$tmp/locked" -mindepth 2)"
[ -z "$(ls -A "$tmp/user-tmp")" ] || fail "a failed install left in /tmp: $(ls -A "$tmp/user-tmp")"
chmod -R u+w "$tmp/locked"

export DESTDIR=$tmp/root INSTALL_RECORD=$tmp/record
mkdir -p "$DESTDIR/usr/local/share/man"
touch "$DESTDIR/usr/local/share/man/someone-elses"
"$install" "$tmp/build" /usr/local >/dev/null
[ -x "$DESTDIR/usr/local/bin/glowflock" ] || fail "the program was not installed"
doc=$DESTDIR/usr/local/share/doc/glowflock
[ -f "$doc/README.md" ] || fail "the documentation was not installed"
# Debian's own files are the Debian package's alone.
for debian_only in copyright changelog.gz; do
  [ ! -e "$doc/$debian_only" ] || fail "a plain install wrote Debian's $debian_only"
done

# Only the record is needed to uninstall, not the build folder.
rm -rf "$tmp/build"
"$install" --uninstall >/dev/null
left=$(cd "$DESTDIR" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./usr ./usr/local ./usr/local/share ./usr/local/share/man ./usr/local/share/man/someone-elses " ] ||
  fail "left behind: $left"
[ ! -e "$INSTALL_RECORD" ] || fail "the record was kept"
if "$install" --uninstall >/dev/null; then fail "a second uninstall claimed success"; fi
echo "install and uninstall: clean"
