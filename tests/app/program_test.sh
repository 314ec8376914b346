#!/usr/bin/env bash
# Runs the program from program folders of its own, the way an installation runs it, and checks
# what its start-up and end leave in "Logs". Usage: program_test.sh PATH-TO-dryer-panel
set -euo pipefail
program=$1
work=$(mktemp -d /tmp/dryer-program.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A fresh program folder holding only the program.
# The program runs headless, ends its panel at once and connects nothing; the network set-up's
# "ip" is a silent stand-in, so that no real interface is touched and nothing else is printed.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 1\n' > "$work/bin/ip"
chmod +x "$work/bin/ip"
install() {
    mkdir -p "$work/$1"
    cp "$program" "$work/$1/dryer-panel.bin"
    printf '#!/bin/sh\nPATH="%s:$PATH" exec "$(dirname "$0")/dryer-panel.bin" -headless -run_ms=0 -no_auto "$@"\n' \
        "$work/bin" > "$work/$1/dryer-panel"
    chmod +x "$work/$1/dryer-panel"
}
logs() { find "$work/$1/Logs" -maxdepth 1 -name '*.log' -printf '%f\n' 2>/dev/null | sort; }

# Started from another folder: the working directory becomes the program's folder, "Logs" is made
# there and holds one file that begins with the log's first line; the close's own lines stay out.
install plain
(cd "$work" && "$work/plain/dryer-panel") || fail "plain run ended with $?"
[ ! -e "$work/Logs" ] || fail "Logs made in the caller's folder"
[ "$(logs plain | wc -l)" -eq 1 ] || fail "expected one log file, found: $(logs plain)"
file="$work/plain/Logs/$(logs plain)"
[[ "$(basename "$file")" =~ ^20[0-9]{2}-[0-9]{2}-[0-9]{2}\ [0-9]{2}\.[0-9]{2}\.[0-9]{2}\.log$ ]] ||
    fail "log file name $(basename "$file")"
head -n 1 "$file" | grep -Eq '^[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} KXF: Starting log$' ||
    fail "first line: $(head -n 1 "$file")"
! grep -q 'WriteLogThread' "$file" || fail "the close's lines reached the file"

# "-no_logs": no folder and no file.
install nologs
(cd "$work" && "$work/nologs/dryer-panel" -no_logs) || fail "-no_logs run ended with $?"
[ ! -e "$work/nologs/Logs" ] || fail "-no_logs made Logs"

# 120 MiB of older files: the start-up keeps the newest ones up to 100 MiB, then opens its file.
install full
mkdir "$work/full/Logs"
now=$(date +%s)
for i in $(seq 0 11); do
    f=$(printf '%s/full/Logs/2025-01-01 00.00.%02d.log' "$work" "$i")
    truncate -s 10M "$f"                       # sparse: costs no disk
    touch -d "@$((now - 3600 * (i + 1)))" "$f"   # 00 is the newest
done
(cd "$work/full" && ./dryer-panel) || fail "run with old files ended with $?"
for i in $(seq 0 11); do
    f=$(printf '%s/full/Logs/2025-01-01 00.00.%02d.log' "$work" "$i")
    if [ "$i" -lt 10 ]; then [ -e "$f" ] || fail "newer file $i deleted"
    else [ ! -e "$f" ] || fail "older file $i kept"; fi
done
[ "$(logs full | grep -vc '^2025-')" -eq 1 ] || fail "no new log file beside the old ones"
# A "Logs" that cannot be a folder, and a "Logs" folder in which no file can be made (the folder of
# a process's open files; not even root can create a file there): one line on standard error,
# and the program goes on and ends as usual.
for case in notafolder nofile; do
    install "$case"
    if [ "$case" = notafolder ]; then echo "not a folder" > "$work/$case/Logs"; want='cannot make the folder "Logs"'
    else ln -s /proc/self/fdinfo "$work/$case/Logs"; want='cannot open a log file in "Logs"'; fi
    (cd "$work/$case" && ./dryer-panel 2> "$work/$case.err") || fail "$case run ended with $?"
    [ "$(wc -l < "$work/$case.err")" -eq 1 ] || fail "$case: expected one line on standard error: $(cat "$work/$case.err")"
    grep -qF "dryer-panel: $want (" "$work/$case.err" || fail "$case: $(cat "$work/$case.err")"
    grep -qF "): the log stays in memory" "$work/$case.err" || fail "$case: $(cat "$work/$case.err")"
done
[ "$(cat "$work/notafolder/Logs")" = "not a folder" ] || fail "the file named Logs was changed"

# A plain start says nothing on standard error.
(cd "$work/plain" && ./dryer-panel 2> "$work/plain.err") || fail "second plain run ended with $?"
[ ! -s "$work/plain.err" ] || fail "plain run wrote to standard error: $(cat "$work/plain.err")"
echo "program test passed"
