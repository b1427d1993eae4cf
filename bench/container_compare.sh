#!/bin/bash
# Compares the container jobs with peer tools on the same data, in one run:
#   one large file: encrypt/decrypt with Blowfish and the DES variant against
#   `openssl enc -bf-ecb` / `-des-ecb` (no padding) and against `cp`;
#   10,000 small files in nested folders: encrypt/decrypt against `tar`.
# Prints seconds, ratios (peer time / our time: >= 1 means we are at least as
# fast) and the peak memory of each of our runs.
#
# usage: bench/container_compare.sh BUILD_DIR [SIZE_MIB]   (default 1024)
set -euo pipefail
BUILD=${1:?build folder}
SIZE=${2:-1024}
BIN="$BUILD/bench/bench_container_throughput"
[ -x "$BIN" ] || { echo "missing $BIN" >&2; exit 1; }

W=$(mktemp -d /var/tmp/zefbench.XXXXXX)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/tmp" "$W/home" "$W/config" "$W/tarout"
export ZEF_BENCH_DIR="$W" ZEF_TMPDIR="$W/tmp" HOME="$W/home" XDG_CONFIG_HOME="$W/config"

head -c "${SIZE}M" /dev/urandom > "$W/big.bin"
python3 - "$W/tree" <<'PY'
import os, sys, random
root = sys.argv[1]
random.seed(1)
for a in range(10):
    for b in range(10):
        d = os.path.join(root, f"d{a}", f"e{b}")
        os.makedirs(d)
        for f in range(100):
            with open(os.path.join(d, f"f{f}.txt"), "wb") as out:
                out.write(os.urandom(random.randint(0, 4096)))
PY
cat "$W/big.bin" > /dev/null

now() { date +%s.%N; }
elapsed() {  # command... -> seconds
    local s e
    s=$(now)
    "$@" > /dev/null 2>&1
    e=$(now)
    awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f", e - s }'
}
# ours FILTER -> "seconds maxrss_MiB"
ours() {
    /usr/bin/time -f "%M" -o "$W/rss" "$BIN" --benchmark_filter="$1" \
        --benchmark_format=json > "$W/out.json" 2> /dev/null
    python3 - "$W/out.json" "$W/rss" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
t = b["real_time"] / {"ms": 1e3, "us": 1e6, "ns": 1e9, "s": 1}[b["time_unit"]]
print(f"{t:.3f} {int(open(sys.argv[2]).read().split()[-1]) / 1024:.1f}")
PY
}
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { printf "%.2f", p / o }'; }

KEY=0011223344556677
OSSL_LEGACY=(-provider legacy -provider default)

cp_t=$(elapsed cp "$W/big.bin" "$W/copy.bin"); rm -f "$W/copy.bin"
echo "large file: ${SIZE} MiB; cp ${cp_t}s"
printf "%-22s %8s %8s %10s %10s %9s\n" operation ours peer ratio_peer ratio_cp maxrss_MiB
for alg in 0 1; do
    if [ $alg = 0 ]; then cipher=-bf-ecb; name=Blowfish; else cipher=-des-ecb; name=DES; fi
    enc_peer=$(elapsed openssl enc $cipher -nopad -K $KEY "${OSSL_LEGACY[@]}" -in "$W/big.bin" -out "$W/peer.enc")
    dec_peer=$(elapsed openssl enc -d $cipher -nopad -K $KEY "${OSSL_LEGACY[@]}" -in "$W/peer.enc" -out "$W/peer.dec")
    rm -f "$W/peer.enc" "$W/peer.dec"
    read -r enc_ours enc_rss <<< "$(ours "BM_EncryptBigFile/$alg/")"
    read -r dec_ours dec_rss <<< "$(ours "BM_DecryptBigFile/$alg/")"
    rm -f "$W/big-$alg.zef"
    printf "%-22s %8s %8s %10s %10s %9s\n" "encrypt $name" "$enc_ours" "$enc_peer" \
        "$(ratio "$enc_peer" "$enc_ours")" "$(ratio "$cp_t" "$enc_ours")" "$enc_rss"
    printf "%-22s %8s %8s %10s %10s %9s\n" "decrypt $name" "$dec_ours" "$dec_peer" \
        "$(ratio "$dec_peer" "$dec_ours")" "$(ratio "$cp_t" "$dec_ours")" "$dec_rss"
done

tar_c=$(elapsed tar -cf "$W/tree.tar" -C "$W" tree)
tar_x=$(elapsed tar -xf "$W/tree.tar" -C "$W/tarout")
read -r tenc tenc_rss <<< "$(ours BM_EncryptTree/)"
read -r tdec tdec_rss <<< "$(ours BM_DecryptTree/)"
echo "10,000 small files (tar -cf ${tar_c}s, tar -xf ${tar_x}s)"
printf "%-22s %8s %8s %10s %10s %9s\n" "encrypt tree" "$tenc" "$tar_c" "$(ratio "$tar_c" "$tenc")" - "$tenc_rss"
printf "%-22s %8s %8s %10s %10s %9s\n" "decrypt tree" "$tdec" "$tar_x" "$(ratio "$tar_x" "$tdec")" - "$tdec_rss"
