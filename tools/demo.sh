#!/usr/bin/env bash
# ./run demo [--headless] [--update notice|forced]
#
# Starts zelq-opsim with the demo channels on loopback, writes a matching enciphered config.ini
# into the staged program folder (build/release/bin) and starts ZELQ against it.
#
# --headless: runs everything under Xvfb, saves screenshots of the splash and the main window,
# double-clicks the first channel, saves a screenshot of it playing, ends ZELQ with SIGTERM (a
# session end) and exits 0 only when the window showed channels, the channel played (a picture
# in the video area, its stream asked for) and the stand-in's log holds the start-up and
# channel records. With a tray (trayer along the bottom edge) it also saves the tray menu, the
# apps and the about windows opened from it. It also finds channels by Ctrl+F, stars two and
# lists the favourites, and shows the balloon of a programme reminder left for it in the data
# folder. --update notice adds the update balloon (and leaves the reminder out), and
# --update forced saves the forced-upgrade window instead of the channel run (the program then
# ends on SIGTERM). Prints the screenshot paths.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
HEADLESS=0
UPDATE=none
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) HEADLESS=1 ;;
    --update) UPDATE=${2:?--update needs notice or forced}; shift ;;
    *) echo "demo: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

"$ROOT/run" deps >/dev/null
"$ROOT/run" build release >/dev/null
BIN="$ROOT/build/release/bin"
WORK=$(mktemp -d /tmp/zelq-demo.XXXXXX)
mkdir -p "$WORK/data" "$WORK/runtime"
chmod 700 "$WORK/runtime"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() { echo "demo: $*" >&2; exit 1; }

# The splash only shows while the start waits for the servers; against a loopback stand-in that
# is a few milliseconds, so the headless run slows the statistics clock request to catch it.
# The update check asks the directory server's own UDP port 35000.
OPSIM_ARGS=(--log "$WORK/opsim.log" --update-reply "$UPDATE" --udp-port 35000)
[ "$HEADLESS" -eq 1 ] && OPSIM_ARGS+=(--fault "getTime=delay:1500*1")
"$BIN/zelq-opsim" "${OPSIM_ARGS[@]}" >"$WORK/opsim.out" 2>"$WORK/opsim.err" &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/opsim.out" ] && break; sleep 0.05; done
[ -s "$WORK/opsim.out" ] || fail "zelq-opsim did not start ($(cat "$WORK/opsim.err"))"
port() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$WORK/opsim.out" "$1"; }
HTTP_PORT=$(port http_port)
STATS_PORT=$(port stats_port)
UDP_PORT=$(port udp_port)

rm -f "$BIN/config.ini"
"$BIN/zelq-config" "$BIN/config.ini" "ServerUrl=http://127.0.0.1:$HTTP_PORT/<EOF>" \
  "BIServer=http://127.0.0.1:$STATS_PORT/" \
  --plain "HomePage=http://127.0.0.1:$HTTP_PORT/files/home.html" "FeedbackMail=feedback@zelq.invalid"
echo "demo: stand-in on 127.0.0.1:$HTTP_PORT (statistics $STATS_PORT, update $UDP_PORT); log $WORK/opsim.log"

export XDG_DATA_HOME="$WORK/data"
export XDG_RUNTIME_DIR="$WORK/runtime"
# The web engine refuses to run as root with its sandbox (CI and containers run as root).
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

if [ "$HEADLESS" -eq 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$BIN/ZELQ"
  exit $?
fi

# ---- headless: a real X server, real clicks, screenshots -------------------------------------
# The server picks a free display itself and names it once it takes connections: a number picked
# here could belong to another server, or to the remains of one.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 200); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || fail "Xvfb did not start (see $WORK/xvfb.log)"
export DISPLAY=":$(head -n 1 "$WORK/display")"

shot() { import -window root "$WORK/$1.png" && echo "$WORK/$1.png"; }
# The visible windows of ZELQ named $1 (the icon's window has its name only in its class hints,
# so a name search would miss it).
named() {
  local id
  for id in $(xdotool search --all --onlyvisible --pid "$ZELQ_PID" --name '' 2>/dev/null); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id"
  done
  return 0
}
wait_named() {
  local found=""
  for _ in $(seq "${2:-100}"); do
    found=$(named "$1" | head -1)
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}
# The tray's icon: the program's window of 32 pixels or less named like the program.
tray_icon() {
  local id
  for id in $(named ZELQ); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ "$WIDTH" -le 32 ] && { echo "$id"; return 0; }
  done
  return 0
}

trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true >"$WORK/trayer.log" 2>&1 &
PIDS+=($!)

# A programme reminder left by an earlier run, due shortly after the start: its balloon shows
# while the demo runs (the stand-in's clock is this machine's).
REMIND_AT=$(( $(date +%s) + 25 ))
if [ "$UPDATE" != notice ]; then
  mkdir -p "$XDG_DATA_HOME/ZELQ"
  printf 'ZELQ reminders 1\n%s\t201\t体育综合\t天下足球\n' "$REMIND_AT" >"$XDG_DATA_HOME/ZELQ/reminders.txt"
fi

"$BIN/ZELQ" >"$WORK/zelq.out" 2>&1 &
ZELQ_PID=$!
PIDS+=($ZELQ_PID)
TITLE=$(sed -n 's:.*<ZELQ_WND_CAPTION_TEXT>\(.*\)</ZELQ_WND_CAPTION_TEXT>.*:\1:p' "$BIN/languages/language.xml")

# The splash: the first ZELQ window on the screen while the main window is not there yet.
for _ in $(seq 100); do
  xdotool search --onlyvisible --pid "$ZELQ_PID" >/dev/null 2>&1 && break
  sleep 0.03
done
sleep 0.3
SPLASH=$(shot splash)

WINDOW=""
for _ in $(seq 300); do
  WINDOW=$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -1 || true)
  [ -n "$WINDOW" ] && break
  kill -0 "$ZELQ_PID" 2>/dev/null || fail "ZELQ ended before its window showed: $(tail -5 "$WORK/zelq.out")"
  sleep 0.05
done
[ -n "$WINDOW" ] || fail "the main window did not show"

if [ "$UPDATE" = forced ]; then
  # The update check demands an upgrade: its window comes over the main window.
  wait_named ForcedUpgradeWnd 150 >/dev/null || fail "the forced-upgrade window did not show"
  # The main window behind it is drawn again once the web pane has started.
  sleep 2.5
  FORCED=$(shot forced)
  kill -TERM "$ZELQ_PID"
  for _ in $(seq 100); do kill -0 "$ZELQ_PID" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$ZELQ_PID" 2>/dev/null && fail "ZELQ did not end within 5 s of SIGTERM"
  echo "demo: splash   $SPLASH"
  echo "demo: forced   $FORCED"
  exit 0
fi
sleep 1.5
MAIN=$(shot main)
BALLOON=""
if [ "$UPDATE" = notice ]; then
  # The balloon: a second, larger window named like the program beside the icon.
  for _ in $(seq 100); do [ "$(named ZELQ | wc -l)" -ge 2 ] && break; sleep 0.1; done
  [ "$(named ZELQ | wc -l)" -ge 2 ] || fail "no update balloon showed"
  BALLOON=$(shot balloon)
fi

# Find the window again: a window that changes its flags may get a new native window.
GEOMETRY=""
for _ in $(seq 50); do
  WINDOW=$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -1 || true)
  [ -n "$WINDOW" ] && GEOMETRY=$(xdotool getwindowgeometry --shell "$WINDOW" 2>/dev/null || true)
  [ -n "$GEOMETRY" ] && break
  sleep 0.1
done
[ -n "$GEOMETRY" ] || fail "the main window's place could not be read"
eval "$GEOMETRY"
# The first entry of the channel list: the list column starts 341 + 3 + 7 - 12 pixels from the
# right edge; the first entry's middle lies 88 pixels below the top.
CHANNEL_X=$((X + WIDTH - 341 - 3 - 7 + 6 + 6 + 50))
CHANNEL_Y=$((Y + 88))
# One click shows the channel's programmes of today in the guide column.
xdotool mousemove "$CHANNEL_X" "$CHANNEL_Y" click 1
sleep 1
GUIDE=$(shot guide)
xdotool mousemove "$CHANNEL_X" "$CHANNEL_Y" click --repeat 2 --delay 80 1
for _ in $(seq 100); do grep -q '"/live/' "$WORK/opsim.log" && break; sleep 0.05; done
grep -q '"/live/' "$WORK/opsim.log" || fail "the double-clicked channel asked for no stream"
sleep 3
PLAYING=$(shot playing)

# A frame in the video area: it differs clearly from the idle picture of the main window shot.
VIDEO_W=$((WIDTH - 341 - 3 - 7 - 3))
VIDEO_H=$((HEIGHT - 25 - 3 - 70))
crop() { convert "$1" -crop "${VIDEO_W}x${VIDEO_H}+$((X + 3))+$((Y + 25))" +repage "$2"; }
crop "$WORK/main.png" "$WORK/video_idle.png"
crop "$WORK/playing.png" "$WORK/video_playing.png"
DIFFERENCE=$(compare -metric RMSE "$WORK/video_idle.png" "$WORK/video_playing.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true)

# The keyboard's side: Ctrl+F and a few letters (pinyin initials) find channels of every type.
xdotool key ctrl+f
sleep 0.3
xdotool type --delay 60 "ty"
sleep 0.5
SEARCH=$(shot search)
xdotool key Escape
sleep 0.3
# Two stars (the star sits at the entry's right end), then the 收藏 entry of the type drop-down.
xdotool mousemove $((CHANNEL_X + 37)) "$CHANNEL_Y" click 1
sleep 0.2
xdotool mousemove $((CHANNEL_X + 37)) $((CHANNEL_Y + 29 * 5)) click 1
sleep 0.3
xdotool mousemove $((CHANNEL_X - 2)) $((Y + 41)) click 1
sleep 0.5
xdotool mousemove $((CHANNEL_X - 2)) $((Y + 41 + 30)) click 1
sleep 0.5
FAVOURITES=$(shot favourites)
[ -s "$XDG_DATA_HOME/ZELQ/favourites.txt" ] || fail "the stars were not kept"

# The reminder's balloon at its programme's start.
REMINDER=""
if [ "$UPDATE" != notice ] && [ -n "$(tray_icon)" ]; then
  for _ in $(seq 400); do [ "$(named ZELQ | wc -l)" -ge 2 ] && break; sleep 0.1; done
  [ "$(named ZELQ | wc -l)" -ge 2 ] || fail "no reminder balloon showed"
  sleep 0.3
  REMINDER=$(shot reminder)
fi

# The tray menu at the icon, then the apps and about windows opened from it. A balloon still
# over the icon would take the click: it goes after its 10 s.
TRAYMENU="" APPS="" ABOUT=""
for _ in $(seq 150); do [ "$(named ZELQ | wc -l)" -le 1 ] && break; sleep 0.1; done
ICON=$(tray_icon)
if [ -n "$ICON" ]; then
  eval "$(xdotool getwindowgeometry --shell "$ICON")"
  ICON_X=$((X + WIDTH / 2)) ICON_Y=$((Y + HEIGHT / 2))
  open_menu() {
    for _ in 1 2 3 4 5; do
      xdotool mousemove "$ICON_X" "$ICON_Y" click 3
      MENU=$(wait_named TrayMenuWnd 20) && return 0
    done
    return 1
  }
  open_menu || fail "a right click on the tray icon opened no menu"
  sleep 0.3
  TRAYMENU=$(shot traymenu)
  # The menu's buttons: under a 41-pixel header, one every 34 pixels (open, apps, upgrade, about).
  eval "$(xdotool getwindowgeometry --shell "$MENU")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + 41 + 34 + 16)) click 1
  sleep 1.5
  APPS=$(shot apps)
  open_menu || fail "the tray menu did not open again"
  eval "$(xdotool getwindowgeometry --shell "$MENU")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + 41 + 3 * 34 + 16)) click 1
  wait_named AboutDlgWnd 50 >/dev/null || fail "the about window did not show"
  sleep 0.5
  ABOUT=$(shot about)
else
  echo "demo: no tray icon showed (trayer missing?); no tray screenshots" >&2
fi

kill -TERM "$ZELQ_PID"
for _ in $(seq 100); do kill -0 "$ZELQ_PID" 2>/dev/null || break; sleep 0.05; done
kill -0 "$ZELQ_PID" 2>/dev/null && fail "ZELQ did not end within 5 s of SIGTERM"
wait "$ZELQ_PID" || true

echo "demo: splash   $SPLASH"
echo "demo: main     $MAIN"
echo "demo: guide    $GUIDE"
echo "demo: playing  $PLAYING"
echo "demo: search   $SEARCH"
echo "demo: favourites $FAVOURITES"
[ -n "$REMINDER" ] && echo "demo: reminder $REMINDER"
[ -n "$BALLOON" ] && echo "demo: balloon  $BALLOON"
[ -n "$TRAYMENU" ] && echo "demo: traymenu $TRAYMENU"
[ -n "$APPS" ] && echo "demo: apps     $APPS"
[ -n "$ABOUT" ] && echo "demo: about    $ABOUT"
status=0
python3 - "$DIFFERENCE" <<'PY' || { echo "demo: no picture in the video area (difference $DIFFERENCE)" >&2; status=1; }
import sys
sys.exit(0 if float(sys.argv[1] or 0) > 0.05 else 1)
PY
for record in '\"00006\"' '\"02008\"' '\"06001\"' '\"02011\"' '\"00007\"'; do
  grep '"endpoint":"record"' "$WORK/opsim.log" | grep -qF "$record" || { echo "demo: the stand-in got no $record record" >&2; status=1; }
done
grep -q '"endpoint":"tv"' "$WORK/opsim.log" || { echo "demo: the directory was never asked for" >&2; status=1; }
[ "$status" -eq 0 ] && echo "demo: the window showed channels, a channel played, the records reached the stand-in"
exit "$status"
