#!/usr/bin/env bash
# Times the file digests against openssl md5, openssl sha1 and rhash --tiger on one
# large file (best processor time, user plus system, of a few runs each,
# with the file in the page cache; processor time keeps the figures steady
# on a busy machine)
# and prints the speed ratios (above 1.0: Zef is faster).
#   bench/file-digests.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
size_mib=${2:-256}
runs=${3:-3}
bench=$build/bench/bench_digests
[ -x "$bench" ] || { echo "missing $bench (build the bench_digests target)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/data.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null

# best_ns COMMAND...: the shortest user+system time of $runs runs, in ns.
best_ns() {
  local best="" t
  for _ in $(seq "$runs"); do
    t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null; } 2>&1 | awk '{ printf "%.0f", ($1 + $2) * 1e9 }')
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

printf '%-6s %10s %10s %8s %10s  %s\n' digest "zef ms" "tool ms" ratio maxrss_MiB tool
# The peers print "MD5(path)= text" (openssl, -r gives "text *path") or
# "text  path" (rhash); the first word is the text either way.
for pair in "md5:openssl md5 -r" "sha1:openssl sha1 -r" "tiger:rhash --tiger"; do
  algo=${pair%%:*}
  read -r -a tool <<<"${pair#*:}"
  ours=$("$bench" --file "$algo" "$file")
  theirs=$("${tool[@]}" "$file" | cut -d' ' -f1 | tr 'A-F' 'a-f')
  if [ "$ours" != "$theirs" ]; then
    echo "$algo: texts differ: $ours vs $theirs" >&2
    exit 1
  fi
  zef_ns=$(best_ns "$bench" --file "$algo" "$file")
  tool_ns=$(best_ns "${tool[@]}" "$file")
  rss_kib=$( { /usr/bin/time -f '%M' "$bench" --file "$algo" "$file" >/dev/null; } 2>&1 | tail -1)
  awk -v a="$algo" -v z="$zef_ns" -v t="$tool_ns" -v n="${tool[*]}" -v r="$rss_kib" \
    'BEGIN { printf "%-6s %10.0f %10.0f %8.2f %10.1f  %s\n", a, z / 1e6, t / 1e6, t / z, r / 1024, n }'
done
echo "(${size_mib} MiB file, best of ${runs} runs, processor time; ratio = tool time / zef time)"
