#!/bin/sh
# Fills the three mass-upload templates with N products each, with marbek (export_bench, which
# also writes the product list of all 3N products) and with openpyxl filling the same cells of
# the same templates (export_openpyxl.py, no product list). The two run alternately, PAIRS times;
# the script prints the median wall and CPU (user + system) times and the largest peak memory of
# each, and the ratios. On a machine shared with other work the CPU times are the steadier.
#
#   bench/export_vs_openpyxl.sh [products-per-family=10000] [pairs=3]
#
# It builds export_bench in build-release (a Release build) first.
set -eu
n=${1:-10000}
pairs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMARBEK_TESTS=OFF >/dev/null
cmake --build "$build" --target export_bench -j2 >/dev/null

# One timed run: appends "wall-seconds kilobytes cpu-seconds" to $work/<name>.txt.
timed() {
  name=$1
  shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/one.txt" "$@" >"$work/$name.log"
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/one.txt" >"$work/one2.txt"
  mv "$work/one2.txt" "$work/one.txt"
  cat "$work/one.txt" >>"$work/$name.txt"
}

i=0
while [ "$i" -lt "$pairs" ]; do
  rm -rf "$work/out"
  timed marbek "$build/export_bench" "$n" "$work/out"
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
sizes=$(ls -l "$work/out"/*.xlsx | awk '{ s += $5 } END { printf "%.1f", s / 1048576 }')
echo "marbek export_bench, $((n * 3)) products + product list: median $m s wall, $mc s CPU, peak $(peak "$work/marbek.txt") MiB, files $sizes MiB"
echo "openpyxl $(/usr/bin/python3 -c 'import openpyxl; print(openpyxl.__version__)'), $((n * 3)) products: median $o s wall, $oc s CPU, peak $(peak "$work/openpyxl.txt") MiB"
echo "ratio: marbek $(echo "$o / $m" | bc -l | cut -c1-5)x faster in wall time, $(echo "$oc / $mc" | bc -l | cut -c1-5)x in CPU time"
