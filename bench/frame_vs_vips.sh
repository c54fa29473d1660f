#!/bin/sh
# Frames the same 1500 x 1500 JPEG photos into the built-in frame with marbek (frame_bench,
# ComposeFrame), with the vips command line doing the same work (Lanczos-3 fit, white canvas,
# frame overlay, JPEG quality 90) and with sharp (libvips in-process, bench/frame_sharp.js),
# one after the other, ROUNDS times. Prints each round, the median time per photo of each,
# the peak memory of each and the ratios.
#
#   bench/frame_vs_vips.sh BUILD_DIR [count=20] [rounds=3]
#
# BUILD_DIR is a Release build that has frame_bench (cmake --build BUILD_DIR --target frame_bench).
# The vips command line comes from Debian's libvips-tools, installed here with apt-get when
# missing. sharp is installed with npm into a temporary directory; where npm cannot get it
# with its prebuilt binary, sharp is skipped and the output says so.
set -eu
build=$(cd "$1" && pwd)
count=${2:-20}
rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v vips >/dev/null 2>&1; then
  echo "== installing libvips-tools"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libvips-tools >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; exit 1; }
fi

have_sharp=0
mkdir "$work/sharp"
if (cd "$work/sharp" && npm init -y && npm install --no-audit --no-fund sharp && node -e "require('sharp')") \
  >"$work/npm.log" 2>&1; then
  have_sharp=1
else
  echo "== sharp: npm could not install it with a working prebuilt binary here; sharp is skipped"
  tail -5 "$work/npm.log"
fi

# The photos and the frame, made once (frame_bench keeps them in the work directory).
"$build/frame_bench" "$count" 1500 "$work" >/dev/null

# The frame overlay for vips and sharp: the frame with its inner pixels (all channels >= 250
# inside the inner area 36,66 - 972,930) made transparent. Made once, not counted per photo.
cd "$work"
vips relational_const frame.png ge.v moreeq 250
vips bandbool ge.v white.v and
vips invert white.v alpha.v
vips extract_area alpha.v inner_alpha.v 36 66 936 864
vips black black.v 1024 1024
vips linear black.v opaque.v 1 255 --uchar
vips insert opaque.v inner_alpha.v overlay_alpha.v 36 66
vips bandjoin "frame.png overlay_alpha.v" overlay.v
vips copy overlay.v overlay.png

# 1500 x 1500 photos fit as 864 x 864 at (72, 66).
mkdir -p vout
frame_one() {
  $1 vips resize "photo$2.jpg" r.v 0.576 --kernel lanczos3 --gap 0
  $1 vips flatten r.v f.v --background 255
  $1 vips bandjoin_const f.v fa.v 255
  $1 vips embed fa.v e.v 72 66 1024 1024 --extend background --background 255
  $1 vips composite2 e.v overlay.v c.v over
  $1 vips jpegsave c.v "vout/framed$2.jpg" --Q 90
}
vips_round() {
  start=$(date +%s.%N)
  i=0
  while [ "$i" -lt "$count" ]; do
    frame_one "" "$i"
    i=$((i + 1))
  done
  end=$(date +%s.%N)
  echo "($end - $start) * 1000 / $count" | bc -l | xargs printf '%.1f\n'
}

ms_of() { sed -n "s/^$1.* \([0-9.]*\) ms\/image.*/\1/p"; }
mb_of() { sed -n 's/^peak memory (max RSS): \([0-9.]*\) MB.*/\1/p'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== $count photos of 1500 x 1500 per round, $rounds rounds; $(vips --version)"
[ "$have_sharp" -eq 0 ] || echo "== sharp $(cd sharp && node -p "require('sharp').versions.sharp") with libvips $(cd sharp && node -p "require('sharp').versions.vips")"
r=1
while [ "$r" -le "$rounds" ]; do
  out=$("$build/frame_bench" "$count" 1500 "$work")
  echo "$out" | ms_of ComposeFrame >>marbek.ms
  echo "$out" | ms_of ResizeToFrame >>resize.ms
  echo "$out" | mb_of >>marbek.mb
  vips_round >>vips.ms
  line="round $r: marbek $(tail -1 marbek.ms) ms/photo, vips command line $(tail -1 vips.ms) ms/photo"
  if [ "$have_sharp" -eq 1 ]; then
    out=$(cd sharp && node "$here/frame_sharp.js" "$work" "$count")
    echo "$out" | ms_of "$count photos" >>sharp.ms
    echo "$out" | mb_of >>sharp.mb
    line="$line, sharp $(tail -1 sharp.ms) ms/photo"
  fi
  echo "$line"
  r=$((r + 1))
done

# Peak memory of the vips steps, measured apart so the measuring does not slow the timing.
frame_one "/usr/bin/time -a -o mem.txt -f %M" 0
vips_mb=$(sort -n mem.txt | tail -1 | awk '{ printf "%.1f", $1 / 1024 }')

m=$(median <marbek.ms)
v=$(median <vips.ms)
echo "== medians"
printf 'marbek ComposeFrame:              %6.1f ms/photo, peak memory %5.1f MB (ResizeToFrame %.1f ms/photo)\n' \
  "$m" "$(median <marbek.mb)" "$(median <resize.ms)"
printf 'vips command line (one process per step): %6.1f ms/photo, peak memory %5.1f MB (largest step)\n' "$v" "$vips_mb"
if [ "$have_sharp" -eq 1 ]; then
  s=$(median <sharp.ms)
  printf 'sharp (libvips in-process):       %6.1f ms/photo, peak memory %5.1f MB (whole node process)\n' "$s" "$(median <sharp.mb)"
  printf 'ratio sharp / marbek: %.2f (above 1: marbek is faster)\n' "$(echo "$s / $m" | bc -l)"
fi
printf 'ratio vips command line / marbek: %.2f (above 1: marbek is faster)\n' "$(echo "$v / $m" | bc -l)"
