#!/usr/bin/env bash
# Redraws the application icon (a blue gauge with a yellow needle) at every size
# the program ships, and the Windows icon file, with ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
calc() { echo "$*" | bc -l; }
for s in 16 32 48 256; do
  c=$(calc "$s/2"); r=$(calc "$s*0.46"); sw=$(calc "$s/12+0.5")
  convert -size "${s}x${s}" xc:none \
    -fill '#1f5fbf' -stroke '#0d2f66' -strokewidth "$(calc "$s/24+0.5")" -draw "circle $c,$c $c,$(calc "$c-$r")" \
    -fill none -stroke '#ffffff' -strokewidth "$sw" \
    -draw "arc $(calc "$c-$r*0.7"),$(calc "$c-$r*0.7") $(calc "$c+$r*0.7"),$(calc "$c+$r*0.7") 150 390" \
    -stroke '#ffcc33' -strokewidth "$sw" -draw "line $c,$c $(calc "$c+$r*0.55"),$(calc "$c-$r*0.45")" \
    -stroke none -fill '#ffcc33' -draw "circle $c,$c $c,$(calc "$c-$s/10")" \
    "PNG32:sitegauge-$s.png"
done
convert sitegauge-16.png sitegauge-32.png sitegauge-48.png sitegauge.ico
