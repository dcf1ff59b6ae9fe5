#!/usr/bin/env bash
# Redraws 1400.100.picture_panel.png, the chat client's picture panel: a
# small island in the sea under an evening sky, 256 x 192. Not part of the
# build (the picture is kept in the tree); needs ImageMagick's convert.
#   resources/make_picture_panel.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
convert -size 256x120 gradient:'#f4b36a-#3b5b9a' -rotate 180 \
  \( -size 256x72 gradient:'#2d6f9e-#173c5c' \) -append \
  -fill '#f6e27a' -draw "circle 190,92 190,78" \
  -fill '#d9c38a' -draw "ellipse 96,124 70,12 180,360" \
  -fill '#4f8a3c' -draw "polygon 50,122 80,96 104,104 128,88 150,122" \
  -fill '#6a4a2a' -draw "rectangle 118,96 121,116" \
  -fill '#2f6b2a' -draw "ellipse 120,94 12,5 0,360" \
  -depth 8 -strip -define png:exclude-chunks=date,time "$here/1400.100.picture_panel.png"
