#!/usr/bin/env bash
# Runs the program from program folders of its own, the way an installation runs it, and checks
# what its start-up and end leave in "Logs". Usage: program_test.sh PATH-TO-dryer-panel
set -euo pipefail
program=$1
work=$(mktemp -d /tmp/dryer-program.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A fresh program folder holding only the program.
install() {
    mkdir -p "$work/$1"
    cp "$program" "$work/$1/dryer-panel"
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
echo "program test passed"
