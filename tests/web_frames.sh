#!/usr/bin/env bash
# The page's frames are the desktop's: the composition built for node
# (build-web/glowflock_node.js, the page's own code and flags) and natively
# (compose_frames) give the same digest for each of the first FRAMES frames,
# and the same bytes for frame 210.
# Usage: tests/web_frames.sh NATIVE-COMPOSE-FRAMES NODE-BUILD [FRAMES]
set -euo pipefail
native=$1 node_build=$2 frames=${3:-3000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$native" digests "$frames" > "$tmp/native"
node "$node_build" digests "$frames" > "$tmp/web"
if ! cmp -s "$tmp/native" "$tmp/web"; then
  first=$(cmp "$tmp/native" "$tmp/web" | sed -n 's/.* line \([0-9]*\).*/\1/p' || true)
  echo "web frames: frame ${first:-?} in WebAssembly differs from the desktop's"
  exit 1
fi
"$native" frame 210 "$tmp/native.raw"
node "$node_build" frame 210 "$tmp/web.raw"
cmp "$tmp/native.raw" "$tmp/web.raw" || { echo "web frames: frame 210's bytes differ"; exit 1; }
echo "web frames: frames 1 to $frames in WebAssembly are the desktop's, byte for byte"
