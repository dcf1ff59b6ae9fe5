#!/usr/bin/env bash
# Redraws 7100.100.icon3d.jpg, the site's 3D icon ("/icon3d.jpg"): a 64 x 64
# shaded cube on a light background, as a small baseline JPEG. Not part of
# the build (the picture is kept in the tree); needs ImageMagick's convert.
#   resources/make_icon3d.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
convert -size 64x64 xc:'#e8edf2' -stroke '#1d3557' -strokewidth 1 \
  -fill '#5b8fd1' -draw "polygon 32,8 54,20 32,32 10,20" \
  -fill '#3f6fae' -draw "polygon 10,20 32,32 32,56 10,44" \
  -fill '#2c5189' -draw "polygon 32,32 54,20 54,44 32,56" \
  -strip -quality 85 -sampling-factor 4:2:0 -interlace none "$here/7100.100.icon3d.jpg"
