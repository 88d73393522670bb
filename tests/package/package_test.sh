#!/usr/bin/env bash
# The .deb as a user gets it: built by cpack from the build tree, unpacked into a temporary root
# (dpkg-deb -x), its layout, desktop entry, icons and AppStream metadata checked, and the program
# started from there against zelq-opsim on loopback until its main window shows; then a session
# end, which must end it with 0. Run under xvfb-run.
#   package_test.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d /tmp/zelq-package-test.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  # The web engine's helper processes end a moment after their parent, and may still write into
  # the data folder meanwhile.
  for _ in $(seq 50); do rm -rf "$WORK" 2>/dev/null && break; sleep 0.1; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK/out" >"$WORK/cpack.log" 2>&1 || fail "cpack: $(tail -5 "$WORK/cpack.log")"
DEB=$(ls "$WORK"/out/zelq_*_*.deb)
dpkg-deb -x "$DEB" "$WORK/root"
ROOT="$WORK/root/usr"

for f in bin/zelq lib/zelq/ZELQ lib/zelq/Corvane lib/zelq/zelq-webpane; do [ -x "$ROOT/$f" ] || fail "$f missing or not executable"; done
for f in lib/zelq/zelq_webpane.so lib/zelq/skin/Default/MainUI.xml lib/zelq/skin/Default/TrayMenuSkin.xml lib/zelq/languages/language.xml \
         lib/zelq/ZELQhelper_cn share/icons/hicolor/scalable/apps/zelq.svg; do
  [ -e "$ROOT/$f" ] || fail "$f missing"
done
for size in 16 32 48 64 128 256 512; do
  [ -f "$ROOT/share/icons/hicolor/${size}x${size}/apps/zelq.png" ] || fail "no ${size} px icon"
done
desktop-file-validate "$ROOT/share/applications/zelq.desktop" || fail "desktop entry not valid"
appstreamcli validate --no-net "$ROOT/share/metainfo/tv.zelq.ZELQ.metainfo.xml" >"$WORK/appstream.log" 2>&1 ||
  fail "AppStream metadata not valid: $(cat "$WORK/appstream.log")"
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for dep in libmpv2 libqt6webenginecore6-bin libqt6widgets6 libcurl4; do
  grep -q "$dep" <<<"$DEPENDS" || fail "the package does not depend on $dep: $DEPENDS"
done

# From the unpacked tree against the stand-in.
"$BUILD/bin/zelq-opsim" --log "$WORK/opsim.log" >"$WORK/opsim.out" 2>"$WORK/opsim.err" &
PIDS+=($!)
for _ in $(seq 200); do [ -s "$WORK/opsim.out" ] && break; sleep 0.05; done
port() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$WORK/opsim.out" "$1"; }
"$BUILD/bin/zelq-config" "$ROOT/lib/zelq/config.ini" "ServerUrl=http://127.0.0.1:$(port http_port)/<EOF>" \
  "BIServer=http://127.0.0.1:$(port stats_port)/" >/dev/null
mkdir -p "$WORK/data" "$WORK/runtime"
chmod 700 "$WORK/runtime"
XDG_DATA_HOME="$WORK/data" XDG_RUNTIME_DIR="$WORK/runtime" QTWEBENGINE_DISABLE_SANDBOX=1 ZELQ_AUDIO=null \
  QT_QPA_PLATFORM=xcb "$ROOT/bin/zelq" >"$WORK/zelq.out" 2>&1 &
ZELQ_PID=$!
PIDS+=($ZELQ_PID)
TITLE=$(sed -n 's:.*<ZELQ_WND_CAPTION_TEXT>\(.*\)</ZELQ_WND_CAPTION_TEXT>.*:\1:p' "$ROOT/lib/zelq/languages/language.xml")
shown=""
for _ in $(seq 600); do
  shown=$(xdotool search --all --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -1 || true)
  [ -n "$shown" ] && break
  kill -0 "$ZELQ_PID" 2>/dev/null || fail "ZELQ ended before its window showed: $(tail -5 "$WORK/zelq.out")"
  sleep 0.1
done
[ -n "$shown" ] || fail "the main window did not show: $(tail -5 "$WORK/zelq.out")"
grep -q '"endpoint":"tv"' "$WORK/opsim.log" || fail "the installed program never asked for the directory"
# The web pane's engine is the one installed beside the program.
engine=""
for _ in $(seq 200); do
  engine=$(pgrep -f "^$ROOT/lib/zelq/zelq-webpane" || true)
  [ -n "$engine" ] && break
  sleep 0.1
done
[ -n "$engine" ] || fail "the installed web pane engine never started"
kill -TERM "$ZELQ_PID"
code=0
wait "$ZELQ_PID" || code=$?
[ "$code" -eq 0 ] || fail "ZELQ ended with $code after SIGTERM"
echo "package test: $(basename "$DEB") unpacked, checked and started against the stand-in"
