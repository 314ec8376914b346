#!/usr/bin/env bash
# The whole program, headless, against the simulated dryer on a loopback address of its own: the
# boot reaches "Ready!", the start page initialises the axes by itself and hands over to the main
# page, and the run ends cleanly (the automation loop ended, exit code 0).
# Usage: program_e2e_test.sh BUILD-FOLDER SOURCE-FOLDER
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d /tmp/dryer-e2e.XXXXXX)
sim=""
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/panel.out" "$work/sim.out" >&2 2>/dev/null || true; exit 1; }

mkdir -p "$work/program/Logs" "$work/bin"
cp "$build/dryer-panel" "$work/program/"
cp -r "$source/data/." "$work/program/"
cp -r "$build/program/." "$work/program/"
printf '#!/bin/sh\nexit 1\n' > "$work/bin/ip"   # no real interface is touched
chmod +x "$work/bin/ip"

# A loopback network of this run's own: 127.A.B.2 is the simulated gateway 2.
template="127.$((RANDOM % 200 + 20)).$(($$ % 250 + 1)).%d"
"$build/dryer-sim" "-gateway_ip=$template" -no_console > "$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 100); do grep -q listening "$work/sim.out" 2>/dev/null && break; sleep 0.05; done
grep -q listening "$work/sim.out" || fail "the simulator did not start"

code=0
(cd "$work" && PATH="$work/bin:$PATH" timeout 120 ./program/dryer-panel -headless -run_ms=20000 \
    "-gateway_ip=$template" -screenshot="$work/end.png" > "$work/panel.out" 2>&1) || code=$?
[ "$code" -eq 0 ] || fail "the program ended with $code"
grep -q 'headless run ended on "MainPage"' "$work/panel.out" || fail "not on the main page: $(cat "$work/panel.out")"
[ -s "$work/end.png" ] || fail "no screenshot"
log=$(ls "$work/program/Logs/"*.log | head -1)
grep -q 'App: Booting Version 1.20' "$log" || fail "no boot line"
grep -q 'A.Loop: Starting automation loop' "$log" || fail "the automation did not start"
grep -q 'A.Loop: Automation loop exit OK' "$log" || fail "the loop did not end cleanly"
! grep -q 'SetError:' "$log" || fail "an error was raised: $(grep 'SetError:' "$log")"
echo "program end-to-end test passed"
