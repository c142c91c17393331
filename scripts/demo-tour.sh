#!/usr/bin/env bash
# Drives the client on a virtual screen through the storekeeper's flow and keeps a screenshot of
# each step, for a machine without a display. Expects the application server to be running.
# Usage: demo-tour.sh <client executable> <output folder>
set -euo pipefail

client=$1
out=$2
mkdir -p "$out"

# A display number of our own; Xvfb tells which one it took.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 10 -u "$displayfd" number
export DISPLAY=":$number"

"$client" >"$out/client.log" 2>&1 &
pick=$!
trap 'kill "$pick" "$xvfb" 2>/dev/null || true; wait "$pick" "$xvfb" 2>/dev/null || true' EXIT

step=0
shot() {
    step=$((step + 1))
    sleep "${2:-1}"
    import -window root "$out/$(printf '%02d' "$step")-$1.png"
    echo "  $(printf '%02d' "$step")-$1.png"
}

# No window manager gives the keyboard to a window, so the tour gives it to the one it types into.
focus_window() {
    local window
    for _ in $(seq 50); do
        window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || { echo "The window \"$1\" did not appear." >&2; exit 1; }
    xdotool windowfocus --sync "$window"
}

# Keys at scanner speed: a few milliseconds apart, then Enter.
type_line() {
    xdotool type --delay 5 "$1"
    xdotool key Return
}

echo "Screenshots:"
focus_window 'Вход'
shot logon
xdotool type --delay 50 1
xdotool key Return
xdotool type --delay 50 1111
shot credentials 0.3
xdotool key Return space

focus_window 'Комплектоване по заявка'
shot work-form
type_line 1001
shot request-1001-loaded 2

echo "Folder: $out"
