#!/bin/sh
# `marbek export` as a seller runs it (the whole process: reading the CSV and the earlier run's
# results, the product list, the three mass-upload workbooks, the listing checks, report.html
# and needs_fixing.csv, the output lines) on N products per template family, against openpyxl
# filling the same cells of the same three templates (export_openpyxl.py, no product list, no
# report). The two run alternately, PAIRS times; the script prints the median wall and CPU
# (user + system) times and the largest peak memory of each, and the ratios. On a machine
# shared with other work the CPU times are the steadier.
#
#   bench/export_vs_openpyxl.sh [products-per-family=10000] [pairs=3]
#
# It uses build/marbek (make build).
set -eu
n=${1:-10000}
pairs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
marbek="$root/build/marbek"
[ -x "$marbek" ] || { echo "no $marbek: run make build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/export_inputs.py" "$work/shop" "$n"

# One timed run: appends "wall-seconds kilobytes cpu-seconds" to $work/<name>.txt.
timed() {
  name=$1
  shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/one.txt" "$@" >"$work/$name.log"
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/one.txt" >"$work/one2.txt"
  mv "$work/one2.txt" "$work/one.txt"
  cat "$work/one.txt" >>"$work/$name.txt"
}

# Each export makes a new run directory beside the results; the earlier ones go first.
export_once() {
  find "$work/shop/out" -mindepth 1 -maxdepth 1 ! -name 20260101000000 -exec rm -rf {} +
  cd "$work/shop" && timed marbek "$marbek" export -i products.csv
}

i=0
while [ "$i" -lt "$pairs" ]; do
  (export_once)
  timed openpyxl /usr/bin/python3 "$root/bench/export_openpyxl.py" "$n"
  i=$((i + 1))
  echo "pair $i: marbek $(tail -1 "$work/marbek.txt" | cut -d' ' -f1) s, openpyxl $(tail -1 "$work/openpyxl.txt" | cut -d' ' -f1) s"
done

median() { cut -d' ' -f"${2:-1}" "$1" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak() { cut -d' ' -f2 "$1" | sort -n | tail -1 | awk '{ printf "%.0f", $1 / 1024 }'; }

m=$(median "$work/marbek.txt")
o=$(median "$work/openpyxl.txt")
mc=$(median "$work/marbek.txt" 3)
oc=$(median "$work/openpyxl.txt" 3)
run=$(find "$work/shop/out" -mindepth 1 -maxdepth 1 ! -name 20260101000000)
sizes=$(ls -l "$run"/*.xlsx | awk '{ s += $5 } END { printf "%.1f", s / 1048576 }')
report=$(ls -l "$run/report.html" | awk '{ printf "%.1f", $5 / 1048576 }')
echo "marbek export, $((n * 3)) products: median $m s wall, $mc s CPU, peak $(peak "$work/marbek.txt") MiB, workbooks $sizes MiB, report $report MiB"
echo "its output: $(wc -l <"$work/marbek.log") lines; the longest $(awk '{ if (length > m) m = length } END { print m }' "$work/marbek.log") characters"
echo "openpyxl $(/usr/bin/python3 -c 'import openpyxl; print(openpyxl.__version__)'), $((n * 3)) products: median $o s wall, $oc s CPU, peak $(peak "$work/openpyxl.txt") MiB"
echo "ratio: marbek $(echo "$o / $m" | bc -l | cut -c1-5)x faster in wall time, $(echo "$oc / $mc" | bc -l | cut -c1-5)x in CPU time"
