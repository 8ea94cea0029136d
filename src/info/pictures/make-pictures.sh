#!/bin/sh
# Draws the three pictures of the information windows (ImageMagick 6, DejaVu fonts) and writes
# them as JPEGs next to this script. The JPEGs are committed; run this only to change them.
#   beer.jpg    100 x 65  bottles and a crate, for the donation window
#   emblem.jpg   81 x 89  the maker's emblem, About window
#   banner.jpg  305 x 49  the maker's logo banner, About window
set -eu
cd "$(dirname "$0")"
BOLD=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
SERIF=/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf

# One brown bottle with its neck, cap and label, standing with its foot at (x, 60).
bottle() {
    x=$1
    printf ' -fill "#5a2f12" -draw "roundrectangle %d,30 %d,60 3,3"' "$x" $((x + 10))
    printf ' -fill "#5a2f12" -draw "polygon %d,30 %d,30 %d,22 %d,22"' "$x" $((x + 10)) $((x + 7)) $((x + 3))
    printf ' -fill "#5a2f12" -draw "rectangle %d,12 %d,22"' $((x + 3)) $((x + 7))
    printf ' -fill "#d8b23a" -draw "rectangle %d,10 %d,13"' $((x + 2)) $((x + 8))
    printf ' -fill "#efe6c8" -draw "rectangle %d,38 %d,49"' $((x + 1)) $((x + 9))
    printf ' -fill "#b0261c" -draw "rectangle %d,42 %d,45"' $((x + 1)) $((x + 9))
    printf ' -fill "#8a5a30" -draw "line %d,32 %d,58"' $((x + 2)) $((x + 2))
}

eval convert -size 100x65 gradient:'"#f3e7c9-#d9c397"' \
    -fill '"#9c7a4c"' -draw '"rectangle 0,58 99,64"' \
    "$(bottle 4)" "$(bottle 17)" \
    -fill '"#c2331f"' -draw '"rectangle 32,27 96,61"' \
    -fill '"#8e2314"' -draw '"rectangle 32,27 96,30"' \
    -fill '"#8e2314"' -draw '"roundrectangle 55,33 73,38 2,2"' \
    -fill '"#e04a33"' -draw '"rectangle 36,42 92,57"' \
    -fill white -font "$BOLD" -pointsize 9 -annotate +42+54 '"PILS"' \
    -fill '"#5a2f12"' -draw '"rectangle 36,20 42,27"' -draw '"rectangle 47,20 53,27"' \
    -draw '"rectangle 75,20 81,27"' -draw '"rectangle 86,20 92,27"' \
    -fill '"#d8b23a"' -draw '"rectangle 36,18 42,20"' -draw '"rectangle 47,18 53,20"' \
    -draw '"rectangle 75,18 81,20"' -draw '"rectangle 86,18 92,20"' \
    -quality 88 beer.jpg

# The emblem: a hop cone on a green shield with the maker's initials.
convert -size 81x89 xc:'#f4f1e6' \
    -fill '#2f6b34' -stroke '#1d4521' -strokewidth 2 \
    -draw 'path "M 6,6 L 75,6 L 75,48 Q 75,74 40,86 Q 6,74 6,48 Z"' \
    -stroke none -fill '#9ccc5a' \
    -draw 'ellipse 40,30 9,6 0,360' -draw 'ellipse 33,39 8,6 0,360' -draw 'ellipse 47,39 8,6 0,360' \
    -draw 'ellipse 40,47 8,6 0,360' -draw 'ellipse 40,55 5,4 0,360' \
    -fill '#6b4a1e' -draw 'rectangle 39,14 41,24' \
    -fill '#f4f1e6' -font "$SERIF" -pointsize 13 -gravity south -annotate +0+16 'TB' \
    -quality 90 emblem.jpg

# The banner: the maker's name on a dark band with a thin amber rule.
convert -size 305x49 gradient:'#1f3f66-#3b6fa8' \
    -fill '#e8b23c' -draw 'rectangle 0,40 304,42' \
    -fill white -font "$BOLD" -pointsize 18 -annotate +10+27 'BRAKENHORST' \
    -fill '#e8b23c' -font "$BOLD" -pointsize 18 -annotate +167+27 'SOFTWARE' \
    -fill '#c9d8ea' -font "$BOLD" -pointsize 8 -annotate +11+37 'small tools for long nights' \
    -quality 90 banner.jpg
