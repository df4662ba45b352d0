#!/usr/bin/env bash
# The builds a user or packager makes, from this tree with the system compiler:
# a plain build and a Release build of every target, tests included, neither
# with warnings as errors; then `cmake --install` of the plain build into a
# temporary prefix, and the installed newbase run in a temporary directory
# holding a complete data set (mode I hands over without a question), and once
# more without an operator in an empty directory, where it creates the data set;
# then the Debian package that cpack makes (see its part below).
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

# The Debian package of the plain build: installed with dpkg (as root, as CI
# runs; elsewhere its programs run from the unpacked package), its pages
# rendered from the package (a minimal system may leave pages out when
# installing), and its newbase run without an operator and without a
# terminal in an empty directory.
(cd "$out/plain" && cpack -G DEB > /dev/null)
package=$(ls "$out"/plain/tillora-dataset_*.deb)
dpkg-deb -x "$package" "$work/root"
root=$work/root
if [ "$(id -u)" -eq 0 ]; then
  dpkg -i "$package" > /dev/null
  root=
fi
for page in newbase refit recfile; do
  text=$(MANWIDTH=80 man -l "$work/root/usr/share/man/man1/$page.1" 2> "$work/man.err")
  if [ -s "$work/man.err" ] || ! grep -q "^NAME" <<< "$text"; then
    echo "the installed page of $page does not render" >&2
    cat "$work/man.err" >&2
    exit 1
  fi
done
scripted="$work/scripted"
mkdir -p "$scripted/sys"
printf 'x' > "$scripted/sys/TILO.exe"
set +e
(cd "$scripted" && "$root/usr/bin/newbase" --yes --system-dir sys I < /dev/null > "$work/out" 2> "$work/err")
status=$?
set -e
if [ "$status" != 0 ] || [ "$(wc -c < "$scripted/Accounts.dat")" -le 4096 ] || [ ! -s "$scripted/Ret_sys2.dat" ]; then
  echo "the packaged newbase without a terminal: exit status $status" >&2
  cat "$work/err" >&2
  exit 1
fi
"$root/usr/bin/recfile" --version > /dev/null
"$root/usr/bin/refit" --version > /dev/null
echo "plain and Release builds, install, the package, and the installed newbase: good"
