#!/usr/bin/env bash
# Draws the two logo pictures (1024 x 241, 8-bit RGBA): the brand mark and the
# word "Nolt", one for light backgrounds and one for dark ones. The results are
# committed; run again only when the mark or the word changes.
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/opentype/inter/Inter-Bold.otf

# The mark's shapes on its 186 x 88 canvas, scaled by 2.2 and placed at (24, 24).
mark_mvg() {  # $1 right-hand colour, $2 centre colour
  awk -v right="$1" -v centre="$2" 'BEGIN {
    s = 2.2; ox = 24; oy = 24.7
    sky = "#13B9FD"; blue = "#0175C2"
    printf "stroke-linecap round\nfill none\n"
    printf "stroke \"%s\"\nstroke-width %.2f\nline %.2f,%.2f %.2f,%.2f\n", sky, 9*s, ox+15*s, oy+44*s, ox+49*s, oy+44*s
    printf "stroke \"%s\"\nline %.2f,%.2f %.2f,%.2f\n", right, ox+137*s, oy+44*s, ox+171*s, oy+44*s
    printf "stroke none\nfill \"%s\"\ncircle %.2f,%.2f %.2f,%.2f\n", sky, ox+15*s, oy+44*s, ox+30*s, oy+44*s
    printf "fill \"%s\"\ncircle %.2f,%.2f %.2f,%.2f\n", right, ox+171*s, oy+44*s, ox+186*s, oy+44*s
    printf "fill none\nstroke \"%s\"\nstroke-width %.2f\ncircle %.2f,%.2f %.2f,%.2f\n", blue, 12*s, ox+93*s, oy+44*s, ox+131*s, oy+44*s
    printf "stroke none\nfill \"%s\"\ncircle %.2f,%.2f %.2f,%.2f\n", centre, ox+93*s, oy+44*s, ox+106*s, oy+44*s
  }'
}

make_logo() {  # $1 output, $2 right-hand colour, $3 centre colour, $4 word colour
  convert -size 1024x241 xc:none -draw "$(mark_mvg "$2" "$3")" \
    -stroke none -fill "$4" -font "$font" -pointsize 200 -gravity West -annotate +480+0 Nolt \
    -strip -define png:color-type=6 -depth 8 "PNG32:$1"
}

make_logo logo_light.png "#02569B" "#02569B" "#0B1B2E"
make_logo logo_dark.png "#FFFFFF" "#13B9FD" "#EAF2FA"
