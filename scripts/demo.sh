#!/usr/bin/env bash
# Builds the programs and runs newbase in a fresh demo data directory (./demo).
# The directory holds a system directory "sys" with stand-ins for the suite's
# programs (each prints how it was started and waits for Enter) and a small
# help file, so that F10 shows something. Arguments go to newbase (S, G, I).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTILLORA_TESTS=OFF
cmake --build build -j"$(nproc)"
rm -rf demo
mkdir -p demo/sys
cd demo

# The main program, the optional modules and the programs newbase hands over to.
for program in TILO.exe rcv.exe pyb.exe ldg.exe buyo.exe wage.exe tilo.exe firstrun.exe portico.exe; do
  cat > "sys/$program" <<'EOF'
#!/bin/sh
echo
echo "Stand-in for $(basename "$0"), started with: $*"
printf 'Press Enter to end. '
read -r _
EOF
  chmod +x "sys/$program"
done

# Help.Tlo: 132 screens of 20 lines of 63 bytes (61 shown and CR LF).
help_line() { printf '%-61.61s\r\n' "$1"; }
help_screen() {
  local n=0 line
  for line in "$@"; do help_line "$line"; n=$((n + 1)); done
  while [ "$n" -lt 20 ]; do help_line ""; n=$((n + 1)); done
}
{
  for topic in $(seq 0 131); do
    case $topic in
      0) help_screen "  Tillora data-set maintenance" "" \
           "  These programs create and upgrade the data files of" \
           "  one store." "" "  F2 shows the next help screen, Esc returns." ;;
      78) help_screen "  Entering text" "" \
           "  The first key you type replaces the old entry." \
           "  Left and Right move, Home and End jump, Backspace and" \
           "  Delete remove a character, Insert switches between" \
           "  inserting and overtyping. Enter keeps the entry, Esc" \
           "  leaves it as it was." ;;
      79|80) help_screen "  Menus" "" \
           "  Move to a choice with the arrow keys and press Enter," \
           "  or press the choice's first letter. Esc leaves." ;;
      81) help_screen "  Creating a new data set" "" \
           "  The files listed are missing from the data directory." \
           "  Answer Y to create them, N to leave them missing." "" \
           "  The system directory is where the suite's programs" \
           "  are installed; newbase looks there for TILO.exe and" \
           "  the optional modules. In this demo it is SYS." "" \
           "  Files that exist are never replaced." ;;
      82) help_screen "  Creating a new data set (2)" "" \
           "  When every file is there, newbase starts the next" \
           "  program of the installation." ;;
      *) help_screen ;;
    esac
  done
} > Help.Tlo

PATH="$PWD/sys:$PATH" exec ../build/src/newbase/newbase "$@"
