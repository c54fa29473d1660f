#!/bin/sh
# The Windows build under Wine against the Linux build on the same work: framing P photos of
# 1500 x 1500 (frame_bench: ComposeFrame, the time it measures itself), `title` on N names and
# `export` of M products (product list, mass-upload workbooks and report). The two builds run
# alternately, PAIRS times; the script prints the median time of each, the start-up of a
# program (the median of `version`) subtracted from title and export, and the ratio. Wine adds
# little to work that only computes and writes files, so the ratio is the two builds' own.
#
#   bench/windows_vs_linux.sh [names=100000] [products=30000] [pairs=3] [photos=20]
#
# It uses build/marbek and build/frame_bench (make build; cmake --build build --target
# frame_bench) and build-windows-test/marbek.exe and frame_bench.exe (make test-windows).
set -eu
names=${1:-100000}
products=${2:-30000}
pairs=${3:-3}
photos=${4:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
linux="$root/build/marbek"
linux_frame="$root/build/frame_bench"
windows="$root/build-windows-test/marbek.exe"
windows_frame="$root/build-windows-test/frame_bench.exe"
[ -x "$linux" ] || { echo "no $linux: run make build" >&2; exit 1; }
[ -x "$linux_frame" ] || { echo "no $linux_frame: run cmake --build build --target frame_bench" >&2; exit 1; }
[ -f "$windows" ] || { echo "no $windows: run make test-windows" >&2; exit 1; }
[ -f "$windows_frame" ] || { echo "no $windows_frame: run make test-windows" >&2; exit 1; }
export WINE=${WINE:-/usr/lib/wine/wine64} WINEDEBUG=-all WINEPREFIX="$root/build-windows-test/wine-prefix"
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY
work=$(mktemp -d)
# One Wine server for the whole run, so that each start of marbek.exe costs the same (a server
# already running for the prefix serves as well).
wineserver=${WINESERVER:-/usr/lib/wine/wineserver64}
mkdir -p "$WINEPREFIX"
"$wineserver" -p 2>/dev/null || true
trap '"$wineserver" -k; rm -rf "$work"' EXIT
[ -f "$WINEPREFIX/system.reg" ] || "$WINE" wineboot --init >/dev/null 2>&1 || true

# The inputs: generated names in the shapes the research files hold, products of the three
# template families, and photos (made once, framed by both builds).
awk -v n="$names" -v m="$products" 'BEGIN {
  srand(1)
  split("Green Tea|Matcha Powder|Hand Cream|Sunscreen Milk|Rice Cooker|Towel Set|Cookies Gift Box", kind, "|")
  split("100645|100665|100636", cat, "|")
  print "asin,amazon_price_jpy,weight_g,shopee_product_name,category" > "'"$work"'/names.csv"
  print "asin,amazon_price_jpy,weight_g,shopee_product_name,category" > "'"$work"'/products.csv"
  for (i = 0; i < n; i++) {
    line = sprintf("B%09d,%d,%d,【公式】 %s %d pcs (Pack of %d) 50g x %d,%s", i, 500 + i % 9000, 50 + i % 2000,
                   kind[1 + i % 7], 1 + i % 30, 1 + i % 5, 1 + i % 3, cat[1 + i % 3])
    print line > "'"$work"'/names.csv"
    if (i < m) print line > "'"$work"'/products.csv"
  }
}'
printf 'output_dir: out\ncategory_map:\n  Home: 100636\n' >"$work/config.yaml"
(cd "$work" && "$linux_frame" "$photos" 1500 photos >/dev/null)

# Seconds of one run, the program's output thrown away.
seconds() {
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# Seconds that frame_bench took to frame the photos, as it prints them.
framing() { "$@" "$photos" 1500 photos | sed -n 's/^ComposeFrame: .* in \([0-9.]*\) s:.*/\1/p'; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_linux() {
  # shellcheck disable=SC2086
  case $1 in
    framing) (cd "$work" && framing "$linux_frame") ;;
    *) (cd "$work" && seconds "$linux" $2) ;;
  esac
}
run_windows() {
  # shellcheck disable=SC2086
  case $1 in
    framing) (cd "$work" && framing "$WINE" "$windows_frame") ;;
    *) (cd "$work" && seconds "$WINE" "$windows" $2) ;;
  esac
}

(cd "$work" && "$WINE" "$windows" version >/dev/null 2>&1)  # the prefix and the server warm
printf '%-8s %12s %12s %8s\n' work linux windows ratio
for job in version framing title export; do
  case $job in
    version) args="version" ;;
    framing) args="" ;;
    title) args="title -i names.csv" ;;
    export) args="export -i products.csv" ;;
  esac
  : >"$work/linux.txt"
  : >"$work/windows.txt"
  for _ in $(seq "$pairs"); do
    run_linux "$job" "$args" >>"$work/linux.txt"
    run_windows "$job" "$args" >>"$work/windows.txt"
    rm -rf "$work/out"
  done
  l=$(median <"$work/linux.txt")
  w=$(median <"$work/windows.txt")
  case $job in
    version)
      l0=$l
      w0=$w
      printf '%-8s %11.2fs %11.2fs %8s\n' start-up "$l" "$w" -
      continue
      ;;
    title | export)
      l=$(echo "$l - $l0" | bc)
      w=$(echo "$w - $w0" | bc)
      ;;
  esac
  printf '%-8s %11.2fs %11.2fs %7.2fx\n' "$job" "$l" "$w" "$(echo "scale=3; $w / $l" | bc)"
done
