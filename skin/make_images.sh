#!/usr/bin/env bash
# Draws the raster images of skin/Default with ImageMagick: the playing marks, the splash
# background, the three loading animations (real multi-frame GIFs with frame delays) and the
# window/tray icon. Run it after changing a design here; the results are committed.
set -euo pipefail
OUT=$(cd "$(dirname "$0")" && pwd)/Default
FONT=$(fc-match -f '%{file}' 'Noto Sans CJK SC:style=Bold')
FONT_REGULAR=$(fc-match -f '%{file}' 'Noto Sans CJK SC')
PANEL='#181c23'
ACCENT='#ff8a1f'
BLUE='#2f6fed'
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# Playing mark of the channel list: three equaliser bars, drawn at 2x for crisp scaling.
convert -size 18x18 xc:none -fill "$ACCENT" \
  -draw 'roundrectangle 1,7 4,17 1.5,1.5' -draw 'roundrectangle 7,2 10,17 1.5,1.5' \
  -draw 'roundrectangle 13,10 16,17 1.5,1.5' "PNG32:$OUT/frame_channel_playing_bk.png"

# Playing mark of the programme list: a small play triangle.
convert -size 14x14 xc:none -fill "$ACCENT" -draw 'polygon 2,1 13,7 2,13' "PNG32:$OUT/frame_listitem_playing_bk.png"

# Window and tray icon: the logo.
for size in 256 48 32 16; do
  r=$((size * 6 / 32)); x0=$((size * 2 / 32)); y0=$((size * 5 / 32)); x1=$((size * 30 / 32)); y1=$((size * 27 / 32))
  tx0=$((size * 13 / 32)); ty0=$((size * 11 / 32)); tx1=$((size * 21 / 32)); ty1=$((size * 16 / 32)); ty2=$((size * 21 / 32))
  convert -size ${size}x${size} xc:none -fill '#ff8a1f' -draw "roundrectangle $x0,$y0 $x1,$y1 $r,$r" \
    -fill white -draw "polygon $tx0,$ty0 $tx1,$ty1 $tx0,$ty2" \
    -stroke '#ff8a1f' -strokewidth $((size / 18 + 1)) -fill none \
    -draw "polyline $((size * 11 / 32)),$((size * 2 / 32)) $((size / 2)),$((size * 5 / 32)) $((size * 21 / 32)),$((size * 2 / 32))" \
    "PNG32:$OUT/icons/app_icon_$size.png"
done

# Splash background (400 x 240): dark panel, logo, name and a hint line.
convert -size 400x240 gradient:'#1d222b'-'#111418' \
  \( "$OUT/icons/app_icon_48.png" \) -geometry +60+70 -composite \
  -font "$FONT" -pointsize 26 -fill '#e8ecf2' -annotate +124+104 'ZELQ 网络电视' \
  -font "$FONT_REGULAR" -pointsize 13 -fill '#8d96a8' -annotate +126+130 '高清直播 · 节目预告 · 一键观看' \
  -fill '#2a2f38' -draw 'rectangle 40,168 360,168' \
  -font "$FONT_REGULAR" -pointsize 11 -fill '#5d6678' -annotate +40+222 '版本 3.0.6' \
  -type TrueColor "BMP3:$OUT/frame_splash_bk.bmp"

# Splash loading bar (216 x 12): a light sweep running over a track, 16 frames of 60 ms.
frames=()
for i in $(seq 0 15); do
  x=$(( i * 216 / 16 - 40 ))
  convert -size 216x12 xc:'#111418' -fill '#2a2f38' -draw 'roundrectangle 0,4 215,7 2,2' \
    -fill "$BLUE" -draw "roundrectangle $((x < 0 ? 0 : x)),4 $((x + 60 > 215 ? 215 : x + 60)),7 2,2" \
    "$TMP/splash_$i.gif"
  frames+=("$TMP/splash_$i.gif")
done
convert -delay 6 -loop 0 "${frames[@]}" "$OUT/frame_splash_loading.gif"

# Guide loading (160 x 20): three dots pulsing in turn, 12 frames of 100 ms.
frames=()
for i in $(seq 0 11); do
  args=()
  for d in 0 1 2; do
    phase=$(( (i - d * 2 + 12) % 12 ))
    if [ $phase -lt 4 ]; then colour="$ACCENT"; r=4; else colour='#3a4250'; r=3; fi
    cx=$(( 68 + d * 12 ))
    args+=(-fill "$colour" -draw "circle $cx,10 $((cx + r)),10")
  done
  convert -size 160x20 xc:"$PANEL" "${args[@]}" "$TMP/notice_$i.gif"
  frames+=("$TMP/notice_$i.gif")
done
convert -delay 10 -loop 0 "${frames[@]}" "$OUT/frame_channel_notice_load.gif"

# Channel list loading (91 x 37): a turning arc, 12 frames of 80 ms.
frames=()
for i in $(seq 0 11); do
  start=$(( i * 30 ))
  convert -size 91x37 xc:"$PANEL" -fill none -strokewidth 3 \
    -stroke '#2a3240' -draw 'arc 33,6 58,31 0,360' \
    -stroke "$ACCENT" -draw "arc 33,6 58,31 $start,$((start + 100))" \
    "$TMP/list_$i.gif"
  frames+=("$TMP/list_$i.gif")
done
convert -delay 8 -loop 0 "${frames[@]}" "$OUT/frame_channel_list_load.gif"
echo "skin images written to $OUT"
