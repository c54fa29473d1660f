#!/bin/sh
# `marbek title` on 100,000 generated product names against the same 28 cleaning rules written
# plainly with Go's regexp (bench/title_peer.go, reading the names and printing the titles).
# Runs the two alternately and prints the median wall and CPU time and the peak memory of each,
# the ratios, and whether every title agrees.
#
#   bench/title_vs_go.sh [pairs=3]
#
# Builds marbek in build-release (Release, without tests) and installs Go (golang-go) when it
# is missing.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-3}
build=$root/build-release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v go >/dev/null 2>&1; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq golang-go
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMARBEK_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target marbek title_bench >/dev/null
GOCACHE=$work/gocache go build -o "$work/title_peer" "$root/bench/title_peer.go"
"$build/title_bench" --inputs "$work"
cd "$work"
printf 'output_dir: out\n' >config.yaml

# Appends "wall cpu max-rss-KB" of one run to the file $1.
measure() {
  log=$1
  shift
  /usr/bin/time -o time.txt -f '%e %U %S %M' "$@"
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' time.txt >>"$log"
}

: >marbek.txt
: >peer.txt
i=0
while [ "$i" -lt "$pairs" ]; do
  measure marbek.txt "$build/marbek" title -i products.csv >marbek.out
  measure peer.txt ./title_peer <names.txt >peer.out
  i=$((i + 1))
done

# The median of column $2 of file $1.
median() { cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

report() {
  printf '%-14s median %6.2f s wall, %6.2f s CPU; peak %5.1f MiB\n' "$1" "$(median "$2" 1)" "$(median "$2" 2)" \
    "$(echo "$(median "$2" 3) / 1024" | bc -l)"
}
echo "100000 names, $pairs runs each, alternating:"
report "marbek title" marbek.txt
report "Go regexp" peer.txt
printf 'ratio (Go / marbek): %.1fx wall, %.1fx CPU\n' \
  "$(echo "$(median peer.txt 1) / $(median marbek.txt 1)" | bc -l)" \
  "$(echo "$(median peer.txt 2) / $(median marbek.txt 2)" | bc -l)"

# marbek's saved titles against the peer's lines.
/usr/bin/python3 - "$(ls out/*/intermediate/titles.json | tail -1)" peer.out <<'PY'
import json, sys
mine = [t["generated_title"] for t in json.load(open(sys.argv[1], encoding="utf-8"))]
theirs = open(sys.argv[2], encoding="utf-8").read().split("\n")[:-1]
same = sum(a == b for a, b in zip(mine, theirs))
print(f"titles that agree: {same} of {len(mine)}" + ("" if len(mine) == len(theirs) else f" ({len(theirs)} from Go)"))
PY
