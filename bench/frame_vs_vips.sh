#!/bin/sh
# Frames the same photos with marbek and with the vips command-line tool doing the same work
# (Lanczos-3 resize, composite over white, frame overlay, JPEG quality 90) and prints the
# time per image of each and the peak memory of each.
#
#   bench/frame_vs_vips.sh BUILD_DIR [count=50]
#
# BUILD_DIR is a Release build that has frame_bench (cmake --build BUILD_DIR --target frame_bench).
set -eu
build=$1
count=${2:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== marbek"
"$build/frame_bench" "$count" 1500 "$work"

# The frame overlay for vips: the frame with its inner pixels (all channels >= 250 inside the
# inner area 36,66 - 972,930) made transparent. Made once, not counted per image.
cd "$work"
vips relational_const frame.png ge.v moreeq 250
vips bandbool ge.v white.v and
vips invert white.v alpha.v
vips extract_area alpha.v inner_alpha.v 36 66 936 864
vips black black.v 1024 1024
vips linear black.v opaque.v 1 255 --uchar
vips insert opaque.v inner_alpha.v overlay_alpha.v 36 66
vips bandjoin "frame.png overlay_alpha.v" overlay.v

# 1500 x 1500 photos fit as 864 x 864 at (72, 66).
echo "== vips $(vips --version)"
mkdir -p vout
frame_one() {
  $1 vips resize "photo$2.jpg" r.v 0.576 --kernel lanczos3 --gap 0
  $1 vips flatten r.v f.v --background 255
  $1 vips bandjoin_const f.v fa.v 255
  $1 vips embed fa.v e.v 72 66 1024 1024 --extend background --background 255
  $1 vips composite2 e.v overlay.v c.v over
  $1 vips jpegsave c.v "vout/framed$2.jpg" --Q 90
}
start=$(date +%s.%N)
i=0
while [ "$i" -lt "$count" ]; do
  frame_one "" "$i"
  i=$((i + 1))
done
end=$(date +%s.%N)
echo "$count photos: $(echo "($end - $start) * 1000 / $count" | bc -l | cut -c1-6) ms/image"
# Peak memory of the steps, measured apart so the measuring does not slow the timing above.
frame_one "/usr/bin/time -a -o mem.txt -f %M" 0
echo "peak memory (max RSS of the largest vips step): $(sort -n mem.txt | tail -1) KB"
