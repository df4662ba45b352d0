#!/usr/bin/env bash
# The builds a user or packager makes, from this tree with the system compiler:
# a plain build and a Release build of every target, tests included, neither
# with warnings as errors; then `cmake --install` of the plain build into a
# temporary prefix, and the installed newbase run in a temporary directory
# holding a complete data set (mode I hands over without a question), and once
# more without an operator in an empty directory, where it creates the data set.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${BUILD_CHECK_DIR:-build-check}
jobs=$(nproc)

cmake -S . -B "$out/plain" > /dev/null
cmake --build "$out/plain" -j"$jobs"
cmake -S . -B "$out/release" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$out/release" -j"$jobs"

work=$(mktemp -d)
trap 'tmux -S "$work/tmux.sock" kill-server 2> /dev/null || true; rm -rf "$work"' EXIT
cmake --install "$out/plain" --prefix "$work/prefix" > /dev/null
test -x "$work/prefix/bin/newbase"

data="$work/data"
mkdir -p "$data"
for f in Codes.dat Invent.dat Package.dat Ret_sys.dat Ret_sys2.dat Tax_file.dat Sales.dat Employee.dat \
         Apjournl.dat Apsup.dat Customer.dat Accounts.dat Journal.dat Arjournl.dat Layaways.dat \
         Lay_indx.dat laydetal.dat INVPURCH.DAT INVSALES.DAT TNDRSUMM.DAT Serial.dat Serlsale.dat \
         Cstitems.dat Quotes.dat QutDetal.dat Quteindx.dat; do
  printf 'x' > "$data/$f"
done
printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" > started.txt\n' > "$data/firstrun.exe"
chmod +x "$data/firstrun.exe"

# newbase needs a terminal of 80 x 25: a detached tmux session gives it one.
# run_newbase DIR ARGS...: runs the installed newbase in DIR; its exit status
# and the arguments the stand-in was started with go to $status and $started.
run_newbase() {
  local where=$1
  shift
  rm -f "$work/status"
  tmux -S "$work/tmux.sock" new-session -d -x 80 -y 25 \
    "cd '$where' && TERM=xterm '$work/prefix/bin/newbase' $*; echo \$? > '$work/status'"
  for _ in $(seq 1 300); do
    [ -s "$work/status" ] && break
    sleep 0.1
  done
  status=$(cat "$work/status" 2> /dev/null || echo "none")
  started=$(tail -n +2 "$where/started.txt" 2> /dev/null | tr '\n' ' ')
}

run_newbase "$data" I
if [ "$status" != 0 ] || [ "$started" != "NEWBASE " ]; then
  echo "installed newbase: exit status $status, started with [$started]" >&2
  exit 1
fi

fresh="$work/fresh"
mkdir -p "$fresh/sys"
printf 'x' > "$fresh/sys/TILO.exe"
cp "$data/firstrun.exe" "$fresh/firstrun.exe"
run_newbase "$fresh" --yes --system-dir sys I
if [ "$status" != 0 ] || [ "$started" != "NEWBASE " ] || [ "$(wc -c < "$fresh/Accounts.dat")" -le 4096 ] ||
   [ ! -s "$fresh/Ret_sys2.dat" ] || [ ! -f "$fresh/Lay_indx.dat" ]; then
  echo "installed newbase in an empty directory: exit status $status, started with [$started]" >&2
  ls -l "$fresh" >&2
  exit 1
fi
echo "plain and Release builds, install, and the installed newbase: good"
