#!/bin/bash
# Takes the README's pictures of the main window from the program as a user sees it: a display
# of its own (Xvfb on a free display number, openbox, a light theme), the program started with
# settings of its own that log to a file of its own, traps sent with corvane-trap-send, and the
# find bar, the row menu and View > Host Names opened with xdotool. The names come from a hosts
# file of the script's own, which the program finds at /etc/hosts in a mount namespace of its
# own (the machine's /etc/hosts is left as it is).
#
#   scripts/take-pictures.sh [BUILD_FOLDER [OUTPUT_FOLDER]]
#
# BUILD_FOLDER is "build" unless given; the pictures go to OUTPUT_FOLDER ("docs" unless given):
# find.png, row-menu.png, host-names.png and find-host.png. With PICTURES_DEBUG set, the whole
# screen of each goes beside it as screen-NAME, and the places found to standard error.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
out=$(mkdir -p "${2:-$here/docs}" && cd "${2:-$here/docs}" && pwd)
program=$build/replicant/corvane-log-viewer
send=$build/tools/corvane-trap-send
for tool in Xvfb openbox xdotool xprop xwininfo import convert python3 unshare ss; do
    command -v "$tool" >/dev/null || { echo "take-pictures: $tool is missing" >&2; exit 1; }
done
if [ ! -x "$program" ] || [ ! -x "$send" ]; then
    echo "take-pictures: build the program first" >&2
    exit 1
fi

work=$(mktemp -d)
pids=()
finish() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

# Waits up to a minute for a command to succeed.
wait_for() {
    for _ in $(seq 600); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    echo "take-pictures: gave up waiting for: $*" >&2
    exit 1
}

# The display: Xvfb tells the number it took on a descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
pids+=("$!")
exec 3>&-
wait_for test -s "$work/display"
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY
openbox >"$work/openbox.log" 2>&1 &
pids+=("$!")
wait_for xprop -root _NET_SUPPORTING_WM_CHECK

mkdir -p "$work/config" "$work/state" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime
export QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME='' QT_STYLE_OVERRIDE=Fusion
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
printf '[Corvane Log Viewer 2.0]\nEnable Loging=1\nLog File=%s\n\n' "$work/traffic.log" \
    >"$XDG_CONFIG_HOME/CorvaneLogSettings"
cat >"$work/hosts" <<'EOF'
127.0.0.1 localhost
192.168.1.1 router.lan
192.168.1.20 laptop.lan
192.168.1.30 phone.lan
192.168.1.41 printer.lan
203.0.113.7 scanner.example.net
198.51.100.9 cdn.example.com
198.51.100.23 mail.example.org
EOF

port=$(python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')

# A home network's traffic: its devices out to a few servers, and outside hosts in to it.
traffic() {
    local count=$1 seed=$2
    python3 - "$count" "$seed" <<'EOF'
import random, sys
count, seed = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)
devices = ["192.168.1.1", "192.168.1.20", "192.168.1.30", "192.168.1.41", "192.168.1.52",
           "192.168.1.77"]
servers = [("198.51.100.9", [443, 443, 80, 53, 123]), ("203.0.113.80", [443, 80]),
           ("198.51.100.23", [993, 25, 587]), ("203.0.113.150", [80, 443]),
           ("198.51.100.14", [443])]
outside = ["203.0.113.7", "198.51.100.77", "192.0.2.44", "203.0.113.201", "198.51.100.9"]
for _ in range(count):
    if rng.random() < 0.65:
        server, ports = rng.choice(servers)
        print("out %s %d %s %d" % (rng.choice(devices), rng.randint(32768, 60999), server,
                                   rng.choice(ports)))
    else:
        print("in %s %d %s %d" % (rng.choice(outside), rng.randint(1024, 65535),
                                  rng.choice(devices), rng.choice([22, 80, 443, 3389, 8080, 23])))
EOF
}

start_program() {
    # As root a mount namespace; otherwise a user namespace as well, to be allowed the mount.
    local namespace=(unshare -m --propagation private)
    [ "$(id -u)" -eq 0 ] || namespace=(unshare -rm --propagation private)
    # shellcheck disable=SC2016 # the inner shell expands them
    "${namespace[@]}" sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$work/hosts" \
        "$program" --port "$port" >"$work/program.log" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
    # Listening once the status line can say so; the socket is there when ss sees it.
    wait_for bash -c "ss -Hlun 'sport = :$port' | grep -q ."
}

stop_program() {
    kill -TERM "$program_pid"
    wait "$program_pid" 2>/dev/null || true
}

# The main window: a left click on the small window in the screen's corner (there is no tray).
open_window() {
    local icon
    wait_for xdotool search --class corvane
    if ! main_window_visible; then
        icon=$(xdotool search --onlyvisible --class corvane | head -n1)
        xdotool mousemove --window "$icon" 8 8 click 1
    fi
    wait_for main_window_visible
    window=$(main_window_id)
}

# The visible window of that title larger than the small window of the icon.
main_window_id() {
    local id
    for id in $(xdotool search --onlyvisible --name '^Corvane Log Viewer$' 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$id")"
        if [ "$WIDTH" -gt 100 ]; then echo "$id"; return 0; fi
    done
    return 1
}

main_window_visible() {
    main_window_id >/dev/null
}

# Sizes the window's inside to WIDTH x HEIGHT, puts it at 40,40 and waits for it to settle.
place_window() {
    xdotool windowsize --sync "$window" "$1" "$2"
    xdotool windowmove --sync "$window" 40 40
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    settle
}

settle() {
    sleep 1.5
}

# The window with its frame (title bar and borders) out of a picture of the whole screen; with
# "inside", only the window's inside.
shoot() {
    local name=$1 part=${2:-frame} x y w h left right top bottom extents
    # xwininfo, since xdotool's place of a window that openbox framed is off by its title bar.
    read -r x y w h < <(xwininfo -id "$window" |
        awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
             /^  Width/ {w = $NF} /^  Height/ {h = $NF} END {print x, y, w, h}')
    if [ "$part" = frame ]; then
        extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
        read -r left right top bottom <<<"$extents"
        x=$((x - left)) y=$((y - top)) w=$((w + left + right)) h=$((h + top + bottom))
    fi
    import -window root "$work/screen.png"
    [ -z "${PICTURES_DEBUG:-}" ] || cp "$work/screen.png" "$out/screen-$name"
    [ -z "${PICTURES_DEBUG:-}" ] || echo "take-pictures: $x $y $w $h frame ${extents:-}" >&2
    convert "$work/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$out/$name"
    echo "take-pictures: $out/$name (${w} x ${h})"
}

# First the rows of the day so far, written to the log file by the program itself.
start_program
traffic 7400 1 | "$send" --rate 2000 127.0.0.1 "$port" -
wait_for bash -c "[ \$(wc -l <'$work/traffic.log') -ge 7400 ]"
stop_program

# Then the program again, which takes them back from the log file, and a few rows live.
toggle_host_names() {
    xdotool mousemove --window "$window" 100 10 click 1
    settle
    xdotool mousemove --window "$window" 130 32 click 1
    settle
}

start_program
open_window
place_window 860 395

# View > Host Names, then the newest rows with their names below the last ones from the file.
toggle_host_names
traffic 12 2 | "$send" --rate 20 127.0.0.1 "$port" -
wait_for bash -c "[ \$(wc -l <'$work/traffic.log') -ge 7412 ]"
settle
shoot host-names.png

# The rows of one outside host, as a click on it in the statistics window finds them.
xdotool key --window "$window" ctrl+f
settle
xdotool type --delay 60 "host:198.51.100.9"
settle
shoot find-host.png inside
stop_program

# The find bar with a filter set, over a few hundred rows more, in a window as it first opens
# (the names widened the columns, and the window keeps its columns' widths), wide enough for the
# whole status line.
rm "$XDG_CONFIG_HOME/CorvaneLogLayout"
start_program
open_window
place_window 830 470
traffic 320 3 | "$send" --rate 200 127.0.0.1 "$port" -
wait_for bash -c "[ \$(wc -l <'$work/traffic.log') -ge 7732 ]"
settle
xdotool key --window "$window" ctrl+f
settle
xdotool type --delay 60 "in port:https"
settle
shoot find.png

# The row menu on the ninth row.
xdotool mousemove --window "$window" 200 $((20 + 22 + 18 + 8 * 18 + 9)) click 3
settle
shoot row-menu.png
xdotool key Escape
settle
stop_program
