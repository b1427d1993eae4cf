#!/bin/bash
# Encrypts and decrypts one large file as an age file with Zef's command line
# and with the age program, the same passphrase, in one run (the scrypt key
# derivation at work factor 18 is included in every figure). Zef runs once
# with one worker (ZEF_WORKERS=1) and once with the default pool.
# Prints seconds, ratios (age time / Zef time: >= 1 means Zef is at least as
# fast) and the peak memory (maximum resident set) of every run. Each figure
# is the best of REPEAT runs (default 3), taken in turns, so that a passing
# disturbance of the machine (or memory the system hands out for the first
# time) does not decide a ratio.
#
# usage: bench/age_compare.sh BUILD_DIR [SIZE_MIB] [REPEAT]   (default 1024 3)
set -euo pipefail
BUILD=${1:?build folder}
SIZE=${2:-1024}
REPEAT=${3:-3}
ZEF="$BUILD/zef"
[ -x "$ZEF" ] || { echo "missing $ZEF" >&2; exit 1; }
command -v age > /dev/null || { echo "the age program is not installed" >&2; exit 1; }

W=$(mktemp -d /var/tmp/zefbench.XXXXXX)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/tmp" "$W/home" "$W/config" "$W/out"
export ZEF_TMPDIR="$W/tmp" HOME="$W/home" XDG_CONFIG_HOME="$W/config"
unset DISPLAY WAYLAND_DISPLAY
PASS="bench passphrase"
printf '%s\n' "$PASS" > "$W/pass"

head -c "${SIZE}M" /dev/urandom > "$W/big.bin"
cat "$W/big.bin" > /dev/null

# run LABEL COMMAND... : one run, its "seconds peak_KiB" appended to
# $W/runs.LABEL
run() {
    local label=$1
    shift
    # Each run starts with the earlier runs' output on the disk: otherwise
    # the kernel's write-back of several GiB lands on whichever run comes
    # next and slows it down.
    sync
    # through bash, so that the functions below run as programs (the peak
    # memory is that of the largest process of the run)
    /usr/bin/time -f "%e %M" -o "$W/time.$label" bash -c '"$@"' _ "$@" \
        > /dev/null 2> "$W/err.$label" || {
        echo "$label failed:" >&2
        cat "$W/err.$label" >&2
        exit 1
    }
    cat "$W/time.$label" >> "$W/runs.$label"
}
# best LABEL -> "seconds peak_MiB": the shortest time, the largest peak
best() {
    awk 'NR == 1 || $1 < t { t = $1 } $2 > m { m = $2 } END { printf "%.2f %.1f", t, m / 1024 }' \
        "$W/runs.$1"
}
# age asks for the passphrase on its terminal: answer through a pseudo-terminal.
age_tty() {
    /usr/bin/python3 - "$PASS" "$@" <<'PY'
import os, pty, sys
passphrase = sys.argv[1].encode() + b"\n"
pid, fd = pty.fork()
if pid == 0:
    os.execvp("age", ["age"] + sys.argv[2:])
seen = b""
while True:
    try:
        data = os.read(fd, 1024)
    except OSError:
        break
    if not data:
        break
    seen += data
    while b"assphrase" in seen and b":" in seen[seen.index(b"assphrase"):]:
        seen = seen[seen.index(b"assphrase") + 9:]
        seen = seen[seen.index(b":") + 1:]
        os.write(fd, passphrase)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
PY
}
zef_enc() {  # workers output
    ZEF_WORKERS=$1 "$ZEF" x -encrypt "$W/big.bin" -alg age -passwordfile "$W/pass" \
        -destination "$2" -exit
}
zef_dec() {  # workers input folder
    ZEF_WORKERS=$1 "$ZEF" x -decrypt "$2" -passwordfile "$W/pass" -destination "$3" -quiet -exit
}

export -f age_tty zef_enc zef_dec
export W PASS ZEF
for ((round = 1; round <= REPEAT; ++round)); do
    rm -f "$W/by-age.age"
    run age_enc age_tty -p -o "$W/by-age.age" "$W/big.bin"
    run age_dec age_tty -d -o "$W/out/age-plain" "$W/by-age.age"
    cmp "$W/big.bin" "$W/out/age-plain"
    rm -f "$W/out/age-plain"
    for workers in 1 2; do
        run "zef_enc$workers" zef_enc $workers "$W/z$workers.age"
        # Zef decrypts age's file (and so checks it on the way)
        run "zef_dec$workers" zef_dec $workers "$W/by-age.age" "$W/out/w$workers"
        cmp "$W/big.bin" "$W/out/w$workers/by-age"
        rm -rf "$W/out/w$workers" "$W/z$workers.age"
    done
done
read -r age_e age_em <<< "$(best age_enc)"
read -r age_d age_dm <<< "$(best age_dec)"
declare -A enc encm dec decm
for workers in 1 2; do
    read -r enc[$workers] encm[$workers] <<< "$(best "zef_enc$workers")"
    read -r dec[$workers] decm[$workers] <<< "$(best "zef_dec$workers")"
done
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { printf "%.2f", p / o }'; }

echo "age file of ${SIZE} MiB, $(nproc) cores, best of $REPEAT; seconds, ratio = age / Zef, peak memory"
printf '%-28s %8s %8s %10s\n' "" seconds ratio "peak MiB"
printf '%-28s %8s %8s %10s\n' "age encrypt" "$age_e" "" "$age_em"
printf '%-28s %8s %8s %10s\n' "Zef encrypt, 1 worker" "${enc[1]}" "$(ratio "$age_e" "${enc[1]}")" "${encm[1]}"
printf '%-28s %8s %8s %10s\n' "Zef encrypt, pool" "${enc[2]}" "$(ratio "$age_e" "${enc[2]}")" "${encm[2]}"
printf '%-28s %8s %8s %10s\n' "age decrypt" "$age_d" "" "$age_dm"
printf '%-28s %8s %8s %10s\n' "Zef decrypt, 1 worker" "${dec[1]}" "$(ratio "$age_d" "${dec[1]}")" "${decm[1]}"
printf '%-28s %8s %8s %10s\n' "Zef decrypt, pool" "${dec[2]}" "$(ratio "$age_d" "${dec[2]}")" "${decm[2]}"
