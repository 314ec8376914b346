#!/usr/bin/env bash
# The running program knows the axis alarm texts 501 to 514: its start-up registered them before
# the application's run, although nothing in the program refers to the object that installs that
# registration. The program is stopped under the debugger as its application run begins, made to
# dump its error registry into "errors.txt", and ended there (the application's run would wait
# for an operator).
# Usage: program_alarms_test.sh PATH-TO-dryer-panel. Exit 77 (skipped) without a usable debugger.
set -euo pipefail
program=$1
fail() { echo "FAIL: $*" >&2; [ -f "$work/gdb.out" ] && cat "$work/gdb.out" >&2; exit 1; }
command -v gdb >/dev/null || { echo "SKIP: no gdb"; exit 77; }
work=$(mktemp -d /tmp/dryer-alarms.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Without a debugger that may trace a child, nothing can be asked of the running program.
if ! timeout 60 gdb -batch -nx -ex 'set startup-with-shell off' -ex run --args /bin/true \
        2>&1 | grep -q 'exited normally'; then
    echo "SKIP: gdb cannot run a program here"
    exit 77
fi

mkdir "$work/program"
cp "$program" "$work/program/dryer-panel"
(cd "$work" && timeout 240 gdb -batch -nx \
    -ex 'set startup-with-shell off' -ex 'set breakpoint pending off' -ex 'set pagination off' \
    -ex 'break RunApp' -ex run -ex 'call (bool)theKXFapp->dump_errors()' -ex kill \
    --args "$work/program/dryer-panel" -no_logs -headless -no_auto >"$work/gdb.out" 2>&1) || true
grep -q 'hit Breakpoint 1' "$work/gdb.out" || fail "the program did not reach its application run"
grep -q '^\$1 = true' "$work/gdb.out" || fail "the registry was not dumped"
errors="$work/program/errors.txt"
[ -s "$errors" ] || fail "no errors.txt in the program folder"

texts=("501:<Jog not started>" "502:<Home not started>" "503:<Move not started>"
       "504:<Jog timeout>" "505:<Home timeout>" "506:<Move timeout>" "507:<Following error>"
       "508:<Home not executed>" "509:<Requested position out of range>" "510:<Driver halted!>"
       "511:<Driver fault!>" "512:<Limit switch reached>" "512,1:<Min. limit switch reached>"
       "512,2:<Max. limit switch reached>" "513,1:<Min. software limit reached>"
       "513,2:<Max. software limit reached>" "514:<Invalid parameter>")
# Without a language table a key shows as its text: "<Jog not started>" as "Jog not started".
for entry in "${texts[@]}"; do
    id="#${entry%%:*}"
    text="${entry#*:}"
    text="${text#<}"
    text="${text%>}"
    grep -Fx -- "$(printf '%-24s' "$id")[Unit:Axis]|$text" "$errors" >/dev/null ||
        { cat "$errors" >&2; fail "no $id $text"; }
done
echo "program alarms test passed"
