#!/bin/sh
# Renders the harbor-dusk theme's scene.mp4 (and its thumbnail) from
# formulas: a dusk sky, a setting sun and a sea whose waves and sun path
# shimmer, with a soft surf sound. Every motion repeats with a 10-second
# period, so the video loops seamlessly. Needs ffmpeg (libx264, aac).
#   sh wallpapers/tools/make_scene.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../harbor-dusk"
W=960 H=540 SECS=10 FPS=24

# Horizon at 60% of the height; s runs 0..1 from the horizon to the bottom.
HZ="(0.6*H)"
SKY_T="(Y/$HZ)"
SEA_S="((Y-$HZ)/(H-$HZ))"
SUN_D="hypot(X-W/2,Y-0.53*H)"
SUN="if(lt($SUN_D,0.07*H),1,0.7*exp(-($SUN_D-0.07*H)/(0.06*H)))"
WAVE="sin(90*sqrt($SEA_S)-2*PI*T*0.4+1.5*sin(X/37+2*PI*T/10))"
COLUMN="exp(-pow((X-W/2)/(W*(0.03+0.16*$SEA_S)),2))"
REFL="($COLUMN*(0.3+0.7*max(0,$WAVE)))"
GLINT="(0.06*max(0,$WAVE)*(1-$SEA_S))"

R="clip(if(lt(Y,$HZ),32+218*pow($SKY_T,1.6)+255*$SUN,12+80*(1-$SEA_S)+235*$REFL+255*$GLINT),0,255)"
G="clip(if(lt(Y,$HZ),22+110*pow($SKY_T,2.2)+190*$SUN,14+36*(1-$SEA_S)+150*$REFL+200*$GLINT),0,255)"
B="clip(if(lt(Y,$HZ),78-20*$SKY_T+110*$SUN,38+40*(1-$SEA_S)+70*$REFL+160*$GLINT),0,255)"

ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "color=c=black:s=${W}x${H}:r=${FPS}:d=${SECS},format=rgb24,geq=r='$R':g='$G':b='$B'" \
    -f lavfi -i "anoisesrc=color=brown:amplitude=0.5:d=${SECS}:r=44100" \
    -filter:a "lowpass=f=420,volume='0.25+0.2*sin(2*PI*t/5)':eval=frame,afade=t=in:d=0.3,afade=t=out:st=$((SECS-1)).7:d=0.3" \
    -c:v libx264 -preset veryslow -crf 30 -pix_fmt yuv420p -tune stillimage -g $((FPS*SECS)) \
    -c:a aac -b:a 40k -ac 1 -movflags +faststart -shortest "$out/scene.mp4"
ffmpeg -hide_banner -loglevel error -y -ss 2 -i "$out/scene.mp4" -frames:v 1 -vf scale=640:360 -q:v 4 \
    "$out/thumbnail.jpg"
ls -l "$out/scene.mp4" "$out/thumbnail.jpg"
