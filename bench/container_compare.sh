#!/bin/bash
# Compares Zef with peer tools on the same data, in one run:
#   one large file: encrypt/decrypt with Blowfish and the DES variant against
#     `openssl enc -bf-ecb` / `-des-ecb` (-nopad) and against Zef itself with
#     one worker (ZEF_WORKERS=1) and on one core (taskset -c 0);
#   10,000 files of 0-4 KiB in 100 folders: encrypt/decrypt against `tar`;
#   the same tree with compression against `zip -r -q` followed by Zef's
#     encryption of that zip;
#   MD5, SHA-1 and Tiger of the large file (bench/file-digests.sh).
# Prints seconds (wall clock, the best of RUNS runs of each command, ours
# and the peers' alike, ours in turns with the runs they are compared
# with), ratios (peer time / our time: >= 1
# means we are at least as fast) and the peak resident memory of each of
# our runs (the largest of its runs). For the large file it also prints the
# processor time of our fastest run: with one worker the reading and
# writing still run beside the cipher on another core, so vs_1worker can be
# no more than the one-worker time / (that processor time / cores).
#
# usage: bench/container_compare.sh BUILD_DIR [SIZE_MIB] [FILES] [RUNS]
#   SIZE_MIB: size of the large file (default 1024)
#   FILES:    number of small files, in 100 folders (default 10000)
#   RUNS:     runs of each command (default 3); on a shared virtual machine
#             single runs of the same build differ by up to half
# ZEF_BENCH_PRIORITY=1 (as root): raise this session's scheduling share
# (autogroup nice -15) for the run, so that other work on the machine
# disturbs the figures less; and where the kernel hands freed memory back
# to a hypervisor (free page reporting), stop that for the run and touch
# three times SIZE_MIB of memory once. Otherwise the first write into a
# page handed back costs a fault in the host: writing 1 GiB took 1.4 s of
# system time instead of 0.2 s, on whichever run came a few seconds after
# memory was freed. Both are restored at the end.
set -euo pipefail
BUILD=${1:?build folder}
SIZE=${2:-1024}
FILES=${3:-10000}
RUNS=${4:-3}
BIN="$BUILD/bench/bench_container_throughput"
[ -x "$BIN" ] || { echo "missing $BIN" >&2; exit 1; }
HERE=$(cd "$(dirname "$0")" && pwd)

W=$(mktemp -d /var/tmp/zefbench.XXXXXX)
saved_group=""
REPORTING=/sys/module/page_reporting/parameters/page_reporting_order
saved_order=""
cleanup() {
    rm -rf "$W"
    if [ -n "$saved_group" ]; then echo "$saved_group" > /proc/self/autogroup 2>/dev/null || true; fi
    if [ -n "$saved_order" ]; then echo "$saved_order" > "$REPORTING" 2>/dev/null || true; fi
}
trap cleanup EXIT
if [ "${ZEF_BENCH_PRIORITY:-0}" = 1 ] && [ -w /proc/self/autogroup ]; then
    saved_group=$(awk '{ print $NF }' /proc/self/autogroup)
    echo -15 > /proc/self/autogroup || saved_group=""
fi
if [ "${ZEF_BENCH_PRIORITY:-0}" = 1 ] && [ -w "$REPORTING" ]; then
    saved_order=$(cat "$REPORTING")
    # above the largest block order: nothing is reported any more
    if echo 11 > "$REPORTING"; then
        warm=$(mktemp /dev/shm/zefbench-warm.XXXXXX)
        dd if=/dev/zero of="$warm" bs=1M count=$((3 * SIZE)) status=none || true
        rm -f "$warm"
    else
        saved_order=""
    fi
fi
mkdir -p "$W/tmp" "$W/home" "$W/config" "$W/tarout"
export ZEF_BENCH_DIR="$W" ZEF_TMPDIR="$W/tmp" HOME="$W/home" XDG_CONFIG_HOME="$W/config"

head -c "${SIZE}M" /dev/urandom > "$W/big.bin"
/usr/bin/python3 - "$W/tree" "$FILES" <<'PY'
import os, sys, random
root, files = sys.argv[1], int(sys.argv[2])
random.seed(1)
for i in range(files):
    d = os.path.join(root, f"d{i // 1000 % 10}", f"e{i // 100 % 10}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i}.txt"), "wb") as out:
        out.write(os.urandom(random.randint(0, 4096)))
PY
cat "$W/big.bin" > /dev/null

now() { date +%s.%N; }
# Before each run of a command: "rm -rf" of what the earlier run wrote.
PREPARE=()
# Each run starts with the earlier runs' output on the disk: otherwise the
# kernel's write-back of several GiB lands on whichever run comes next.
elapsed_once() {  # command... -> seconds
    local s e
    [ ${#PREPARE[@]} -eq 0 ] || rm -rf "${PREPARE[@]}"
    mkdir -p "$W/tarout"
    sync
    s=$(now)
    "$@" > /dev/null 2>&1
    e=$(now)
    awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f", e - s }'
}
# best_of BEST SECONDS: the smaller ("failed" when neither is a time)
best_of() {
    awk -v b="$1" -v t="$2" 'BEGIN {
        if (t !~ /^[0-9.]+$/) t = ""; if (b !~ /^[0-9.]+$/) b = ""
        if (b == "" && t == "") print "failed"; else if (b == "" || (t != "" && t + 0 < b + 0)) print t; else print b }'
}
max_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b + 0 > a + 0) ? b : a }'; }
elapsed() {  # command... -> the best seconds of RUNS runs
    local best="" t
    for _ in $(seq "$RUNS"); do
        t=$(elapsed_once "$@")
        best=$(best_of "$best" "$t")
    done
    echo "$best"
}
# ours_once FILTER [ENV=VALUE...] -> "seconds maxrss_MiB cpu_seconds" of one run,
# started through RUNNER when set (taskset: the process on one core)
RUNNER=()
ours_once() {
    local filter=$1
    shift
    [ ${#PREPARE[@]} -eq 0 ] || rm -rf "${PREPARE[@]}"
    sync
    "${RUNNER[@]}" env "$@" /usr/bin/time -f "%M" -o "$W/rss" "$BIN" --benchmark_filter="$filter" \
        --benchmark_format=json > "$W/out.json" 2> /dev/null
    /usr/bin/python3 - "$W/out.json" "$W/rss" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
if b.get("error_occurred"):
    print("failed 0 0")
    sys.exit(0)
unit = {"ms": 1e3, "us": 1e6, "ns": 1e9, "s": 1}[b["time_unit"]]
t = b["real_time"] / unit
# processor time of the process where the benchmark measures it, else of
# the benchmark's thread
cpu = b["cpu_time"] / unit
print(f"{t:.3f} {int(open(sys.argv[2]).read().split()[-1]) / 1024:.1f} {cpu:.3f}")
PY
}
# turns FILTER: RUNS rounds of one worker, one core and all workers, in
# turns; sets T_ONE, T_CORE, T_OURS (best seconds), T_RSS (largest peak)
# and T_CPU (processor seconds of the fastest all-workers run)
turns() {
    local t m c best
    T_ONE="" T_CORE="" T_OURS="" T_RSS=0 T_CPU=""
    for _ in $(seq "$RUNS"); do
        read -r t _ <<< "$(ours_once "$1" ZEF_WORKERS=1)"
        T_ONE=$(best_of "$T_ONE" "$t")
        RUNNER=(taskset -c 0)
        read -r t _ <<< "$(ours_once "$1")"
        RUNNER=()
        T_CORE=$(best_of "$T_CORE" "$t")
        read -r t m c <<< "$(ours_once "$1")"
        best=$(best_of "$T_OURS" "$t")
        [ "$best" = "$T_OURS" ] || T_CPU=$c
        T_OURS=$best
        T_RSS=$(max_of "$T_RSS" "$m")
    done
}
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { if (o > 0) printf "%.2f", p / o; else print "-" }'; }

KEY=0011223344556677
OSSL_LEGACY=(-provider legacy -provider default)

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
    "load $(cut -d' ' -f1-3 /proc/loadavg)"
PREPARE=("$W/disk.bin")
disk_t=$(elapsed dd if="$W/big.bin" of="$W/disk.bin" bs=1M conv=fsync)
rm -f "$W/disk.bin"
# Encryption writes the container and flushes it to the disk before it is
# renamed into place, so the disk's speed bounds it from below.
echo "large file: ${SIZE} MiB (writing it with dd conv=fsync: ${disk_t}s)"
# zef_1w: one worker (ZEF_WORKERS=1), which still reads and writes beside
# the cipher on another core; zef_1core: the whole process on one core.
printf "%-18s %8s %8s %9s %8s %10s %9s %10s %8s\n" operation zef openssl vs_ossl zef_1w vs_1worker \
    zef_1core vs_1core maxrss_MiB
# cpu_line OPERATION SECONDS CPU_SECONDS ONE_WORKER_SECONDS: the processor
# time of the fastest all-workers run, how many cores it kept busy, and the
# most vs_1worker could be for that work: all of it spread over every core
# without a moment lost takes CPU_SECONDS / cores.
CORES=$(nproc)
cpu_line() {
    awk -v op="$1" -v t="$2" -v c="$3" -v one="$4" -v n="$CORES" 'BEGIN {
        if (t + 0 > 0 && c + 0 > 0) printf "%-18s %8s %8s %10.2f %11.2f", op, t, c, c / t, one * n / c
        else printf "%-18s %8s %8s %10s %11s", op, t, "-", "-", "-" }'
}
cpu_lines=()
for alg in 0 1; do
    if [ $alg = 0 ]; then cipher=-bf-ecb; name=Blowfish; else cipher=-des-ecb; name=DES; fi
    # Every run writes new files: one that replaces an old file is flushed
    # to the disk first (ours), which is not what is measured here.
    PREPARE=("$W/peer.enc")
    enc_peer=$(elapsed openssl enc $cipher -nopad -K $KEY "${OSSL_LEGACY[@]}" -in "$W/big.bin" -out "$W/peer.enc")
    PREPARE=("$W/peer.dec")
    dec_peer=$(elapsed openssl enc -d $cipher -nopad -K $KEY "${OSSL_LEGACY[@]}" -in "$W/peer.enc" -out "$W/peer.dec")
    rm -f "$W/peer.enc" "$W/peer.dec"
    # One worker and all workers in turns: this machine's speed drifts over
    # seconds, and a slow stretch should not fall on one of them only.
    PREPARE=("$W/big-$alg.zef")
    turns "BM_EncryptBigFile/$alg/"
    enc_one=$T_ONE enc_core=$T_CORE enc_ours=$T_OURS enc_rss=$T_RSS
    cpu_lines+=("$(cpu_line "encrypt $name" "$T_OURS" "$T_CPU" "$T_ONE")")
    PREPARE=("$W/out-$alg")
    turns "BM_DecryptBigFile/$alg/"
    dec_one=$T_ONE dec_core=$T_CORE dec_ours=$T_OURS dec_rss=$T_RSS
    cpu_lines+=("$(cpu_line "decrypt $name" "$T_OURS" "$T_CPU" "$T_ONE")")
    rm -rf "$W/big-$alg.zef" "$W/out-$alg"
    printf "%-18s %8s %8s %9s %8s %10s %9s %10s %8s\n" "encrypt $name" "$enc_ours" "$enc_peer" \
        "$(ratio "$enc_peer" "$enc_ours")" "$enc_one" "$(ratio "$enc_one" "$enc_ours")" \
        "$enc_core" "$(ratio "$enc_core" "$enc_ours")" "$enc_rss"
    printf "%-18s %8s %8s %9s %8s %10s %9s %10s %8s\n" "decrypt $name" "$dec_ours" "$dec_peer" \
        "$(ratio "$dec_peer" "$dec_ours")" "$dec_one" "$(ratio "$dec_one" "$dec_ours")" \
        "$dec_core" "$(ratio "$dec_core" "$dec_ours")" "$dec_rss"
done
echo "processor time of the fastest all-workers run (every thread), on $CORES cores:"
printf "%-18s %8s %8s %10s %11s\n" operation zef cpu_s cores_busy most_vs_1w
printf "%s\n" "${cpu_lines[@]}"

# Each of ours in turns with its peer.
tar_c="" tenc="" tenc_rss=0 tar_x="" tdec="" tdec_rss=0
zip_t="" zenc="" zenc_rss=0 cenc="" cenc_rss=0
for _ in $(seq "$RUNS"); do
    PREPARE=("$W/tree.tar")
    tar_c=$(best_of "$tar_c" "$(elapsed_once tar -cf "$W/tree.tar" -C "$W" tree)")
    PREPARE=("$W/tree.zef")
    read -r t m <<< "$(ours_once BM_EncryptTree/)"
    tenc=$(best_of "$tenc" "$t")
    tenc_rss=$(max_of "$tenc_rss" "$m")
done
for _ in $(seq "$RUNS"); do
    PREPARE=("$W/tarout")
    tar_x=$(best_of "$tar_x" "$(elapsed_once tar -xf "$W/tree.tar" -C "$W/tarout")")
    # Removed (and the removal synced) before the run, like tar's output:
    # the benchmark would otherwise remove 10,000 files itself just before
    # its timing starts, and the file system's work for that would fall
    # into the timed run.
    PREPARE=("$W/tree-out")
    read -r t m <<< "$(ours_once BM_DecryptTree/)"
    tdec=$(best_of "$tdec" "$t")
    tdec_rss=$(max_of "$tdec_rss" "$m")
done
rm -rf "$W/tarout" "$W/tree.tar" "$W/tree-out" "$W/tree.zef"
for _ in $(seq "$RUNS"); do
    PREPARE=("$W/tree.zip")  # zip would otherwise add to the archive of the run before
    zip_t=$(best_of "$zip_t" "$(cd "$W" && elapsed_once zip -r -q tree.zip tree)")
    PREPARE=("$W/tree-zip.zef")
    read -r t m <<< "$(ours_once BM_EncryptPeerZip/)"
    zenc=$(best_of "$zenc" "$t")
    zenc_rss=$(max_of "$zenc_rss" "$m")
    PREPARE=("$W/tree-compressed.zef")
    read -r t m <<< "$(ours_once BM_EncryptTreeCompressed/)"
    cenc=$(best_of "$cenc" "$t")
    cenc_rss=$(max_of "$cenc_rss" "$m")
done
peer_compress=$(awk -v a="$zip_t" -v b="$zenc" 'BEGIN { printf "%.3f", a + b }')
echo "$FILES small files of 0-4 KiB in 100 folders"
printf "%-18s %8s %8s %9s %9s\n" operation zef peer ratio maxrss_MiB
printf "%-18s %8s %8s %9s %9s  (tar -cf)\n" "encrypt tree" "$tenc" "$tar_c" "$(ratio "$tar_c" "$tenc")" "$tenc_rss"
printf "%-18s %8s %8s %9s %9s  (tar -xf)\n" "decrypt tree" "$tdec" "$tar_x" "$(ratio "$tar_x" "$tdec")" "$tdec_rss"
printf "%-18s %8s %8s %9s %9s  (zip -r -q %ss + zef of the zip %ss)\n" "encrypt -compress" "$cenc" \
    "$peer_compress" "$(ratio "$peer_compress" "$cenc")" "$cenc_rss" "$zip_t" "$zenc"

if [ -x "$BUILD/bench/bench_digests" ]; then
    echo "digests of a ${SIZE} MiB file"
    bash "$HERE/file-digests.sh" "$BUILD" "$SIZE" 3
fi
