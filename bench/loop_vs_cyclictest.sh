#!/usr/bin/env bash
# Wake-up lateness of the automation loop against cyclictest, at the same priority and period.
#   bench/loop_vs_cyclictest.sh [SECONDS] [BUILD_DIR]     (default 30 s, build folder "build")
# Both run at the same time, so that they see the same background load: the loop at the priority
# the system grants it (SCHED_FIFO 80 when allowed, else normal) and cyclictest with the same
# policy, priority and 1 ms interval, each on its own thread. Both give the lateness of each
# wake-up against its due time; the target is loop p99 <= 1.2 x cyclictest p99.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
build=${2:-build}
bench="$build/loop_bench"
[ -x "$bench" ] || { echo "missing $bench (build with DRYER_BENCH=ON)" >&2; exit 1; }
command -v cyclictest >/dev/null || { echo "cyclictest missing (Debian package rt-tests)" >&2; exit 1; }

if chrt -f 80 true 2>/dev/null; then ct_policy=(-p 80 --policy=fifo); else ct_policy=(-p 0 --policy=other); fi
hist_file=$(mktemp)
trap 'rm -f "$hist_file"' EXIT
cyclictest -t1 "${ct_policy[@]}" -i 1000 -D "$secs" -h 20000 -q >"$hist_file" 2>/dev/null &
ct_pid=$!
loop_out=$("$bench" --lateness "$secs")
wait "$ct_pid" || true
hist=$(cat "$hist_file")
echo "$loop_out"
policy=$(sed -n 's/.*policy=\([a-z?]*\).*/\1/p' <<<"$loop_out")
prio=$(sed -n 's/.*priority=\([0-9]*\).*/\1/p' <<<"$loop_out")
read -r l50 l99 l999 lmax < <(sed -n 's/.*p50=\([0-9.]*\) p99=\([0-9.]*\) p99.9=\([0-9.]*\) max=\([0-9.]*\).*/\1 \2 \3 \4/p' <<<"$loop_out")
if [ "$policy" = fifo ] && [ "${ct_policy[1]}" != 80 ] || { [ "$policy" != fifo ] && [ "${ct_policy[1]}" = 80 ]; }; then
    echo "warning: the loop ran with policy $policy, cyclictest with ${ct_policy[*]}" >&2
fi
read -r c50 c99 c999 cmax < <(awk '
    /^[0-9]+[ \t]/ { b[n] = $1 + 0; c[n] = $2 + 0; total += $2; n++ }
    /# Histogram Overflows:/ { over = $4 + 0 }
    /# Max Latencies:/ { max = $4 + 0 }
    END {
        total += over
        split("50 99 99.9", ps, " ")
        for (k = 1; k <= 3; k++) {
            want = ps[k] / 100 * total; cum = 0; v = max
            for (i = 0; i < n; i++) { cum += c[i]; if (cum >= want) { v = b[i]; break } }
            printf "%s ", v
        }
        printf "%s\n", max
    }' <<<"$hist")

printf '\n%-12s %10s %10s %10s %10s   (microseconds late, %s s, policy %s %s)\n' "" p50 p99 p99.9 max "$secs" "$policy" "$prio"
printf '%-12s %10s %10s %10s %10s\n' loop "$l50" "$l99" "$l999" "$lmax"
printf '%-12s %10s %10s %10s %10s\n' cyclictest "$c50" "$c99" "$c999" "$cmax"
awk -v l="$l99" -v c="$c99" 'BEGIN {
    ref = (c > 0) ? c : 1
    r = l / ref
    printf "\nloop p99 / cyclictest p99 = %.2f (target <= 1.20): %s\n", r, (r <= 1.2) ? "met" : "NOT met"
}'
