#!/bin/sh
# The Windows build under Wine against the Linux build on the same work: `title` on N names and
# `export` of M products (product list and mass-upload workbooks). The two programs run
# alternately, PAIRS times; the script prints the median wall time of each, start-up subtracted
# (the median of `version`), and the ratio. Wine adds little to work that only computes and
# writes files, so the ratio is the two builds' own.
#
#   bench/windows_vs_linux.sh [names=100000] [products=30000] [pairs=3]
#
# It uses build/marbek (make build) and build-windows-test/marbek.exe (make test-windows).
set -eu
names=${1:-100000}
products=${2:-30000}
pairs=${3:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
linux="$root/build/marbek"
windows="$root/build-windows-test/marbek.exe"
[ -x "$linux" ] || { echo "no $linux: run make build" >&2; exit 1; }
[ -f "$windows" ] || { echo "no $windows: run make test-windows" >&2; exit 1; }
export WINE=${WINE:-/usr/lib/wine/wine64} WINEDEBUG=-all WINEPREFIX="$root/build-windows-test/wine-prefix"
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY
work=$(mktemp -d)
# One Wine server for the whole run, so that each start of marbek.exe costs the same.
wineserver=${WINESERVER:-/usr/lib/wine/wineserver64}
"$wineserver" -p
trap '"$wineserver" -k; rm -rf "$work"' EXIT

# The inputs: generated names in the shapes the research files hold, and products of the three
# template families.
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

# Seconds of one run, the program's output thrown away.
seconds() {
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_linux() { (cd "$work" && seconds "$linux" "$@"); }
run_windows() { (cd "$work" && seconds "$WINE" "$windows" "$@"); }

(cd "$work" && "$WINE" "$windows" version >/dev/null 2>&1)  # the prefix and the server warm
printf '%-8s %12s %12s %8s\n' work linux windows ratio
for job in version title export; do
  case $job in
    version) args="version" ;;
    title) args="title -i names.csv" ;;
    export) args="export -i products.csv" ;;
  esac
  : >"$work/linux.txt"
  : >"$work/windows.txt"
  for _ in $(seq "$pairs"); do
    # shellcheck disable=SC2086
    run_linux $args >>"$work/linux.txt"
    # shellcheck disable=SC2086
    run_windows $args >>"$work/windows.txt"
    rm -rf "$work/out"
  done
  l=$(median <"$work/linux.txt")
  w=$(median <"$work/windows.txt")
  if [ "$job" = version ]; then
    l0=$l
    w0=$w
    printf '%-8s %11.2fs %11.2fs %8s\n' start-up "$l" "$w" -
    continue
  fi
  l=$(echo "$l - $l0" | bc)
  w=$(echo "$w - $w0" | bc)
  printf '%-8s %11.2fs %11.2fs %7.2fx\n' "$job" "$l" "$w" "$(echo "scale=3; $w / $l" | bc)"
done
