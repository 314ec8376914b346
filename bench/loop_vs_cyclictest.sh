#!/usr/bin/env bash
# Wake-up lateness of the automation loop against cyclictest, at the same priority and period.
#   bench/loop_vs_cyclictest.sh [SECONDS] [BUILD_DIR]     (default 30 s per run, build folder "build")
# Three runs. In each, both run at the same time, so that they see the same background load: the
# loop at the priority the system grants it (SCHED_FIFO 80 when allowed, else normal) and
# cyclictest with the same policy, priority and 1 ms interval, memory locked as the loop locks
# its own. The loop's lateness is taken as its wait returns, before the cycle's work; cyclictest's
# as its absolute sleep returns. Targets, on the medians over the runs: loop p99 <= 1.2 x
# cyclictest p99, and loop p50 at most 5 us above cyclictest p50.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
build=${2:-build}
runs=3
bench="$build/loop_bench"
[ -x "$bench" ] || { echo "missing $bench (build with DRYER_BENCH=ON)" >&2; exit 1; }
command -v cyclictest >/dev/null || { echo "cyclictest missing (Debian package rt-tests)" >&2; exit 1; }

if chrt -f 80 true 2>/dev/null; then ct_policy=(-p 80 --policy=fifo); want=fifo; else ct_policy=(-p 0 --policy=other); want=other; fi
[ "$want" = fifo ] || echo "note: no real-time priority for this user: both run at normal priority" >&2
hist_file=$(mktemp)
trap 'rm -f "$hist_file"' EXIT

# p50 p99 p99.9 max of a cyclictest histogram (1 us buckets).
histogram_percentiles() {
    awk '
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
    }' "$1"
}

# The scheduling class and real-time priority of cyclictest's measuring thread, as "FF 80".
cyclictest_class() {
    ps -L -o cls=,rtprio=,comm= -p "$1" 2>/dev/null | awk '$3 == "cyclictest" && $1 != "TS" { print $1, $2; f = 1; exit }
        END { if (!f) print "TS -" }'
}

ratios=() diffs=() warnings=0
for run in $(seq 1 "$runs"); do
    cyclictest -t1 "${ct_policy[@]}" -m -i 1000 -D "$secs" -h 20000 -q >"$hist_file" 2>/dev/null &
    ct_pid=$!
    sleep 0.5
    ct_class=$(cyclictest_class "$ct_pid")
    loop_out=$("$bench" --lateness "$secs")
    wait "$ct_pid" || true
    policy=$(sed -n 's/.*policy=\([a-z?]*\).*/\1/p' <<<"$loop_out")
    prio=$(sed -n 's/.*policy=[a-z?]* priority=\([0-9]*\).*/\1/p' <<<"$loop_out")
    read -r l50 l99 l999 lmax < <(sed -n 's/.*p50=\([0-9.]*\) p99=\([0-9.]*\) p99.9=\([0-9.]*\) max=\([0-9.]*\).*/\1 \2 \3 \4/p' <<<"$loop_out")
    read -r c50 c99 c999 cmax < <(histogram_percentiles "$hist_file")

    printf '\nrun %d of %d: %s s; loop policy %s %s, cyclictest class %s\n' "$run" "$runs" "$secs" "$policy" "$prio" "$ct_class"
    if [ "$want" = fifo ] && [ "$policy" != fifo ]; then
        echo "warning: the loop did not get real-time priority (policy $policy)"; warnings=1
    fi
    if [ "$want" = fifo ] && [ "${ct_class%% *}" != FF ]; then
        echo "warning: cyclictest did not get real-time priority (class $ct_class)"; warnings=1
    fi
    printf '%-12s %10s %10s %10s %10s   (microseconds late)\n' "" p50 p99 p99.9 max
    printf '%-12s %10s %10s %10s %10s\n' loop "$l50" "$l99" "$l999" "$lmax"
    printf '%-12s %10s %10s %10s %10s\n' cyclictest "$c50" "$c99" "$c999" "$cmax"
    ratio=$(awk -v l="$l99" -v c="$c99" 'BEGIN { printf "%.2f", l / ((c > 0) ? c : 1) }')
    diff=$(awk -v l="$l50" -v c="$c50" 'BEGIN { printf "%.1f", l - c }')
    printf 'p99 ratio %s, p50 difference %s us\n' "$ratio" "$diff"
    ratios+=("$ratio") diffs+=("$diff")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mr=$(median "${ratios[@]}")
md=$(median "${diffs[@]}")
echo
awk -v r="$mr" -v d="$md" -v runs="$runs" 'BEGIN {
    printf "median over %d runs: loop p99 / cyclictest p99 = %.2f (target <= 1.20): %s\n", runs, r, (r <= 1.2) ? "met" : "NOT met"
    printf "median over %d runs: loop p50 - cyclictest p50 = %.1f us (target <= 5): %s\n", runs, d, (d <= 5) ? "met" : "NOT met"
}'
[ "$warnings" = 0 ] || echo "warning: at least one run was not at real-time priority (see above)"
