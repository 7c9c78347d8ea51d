#!/bin/sh
# Makes the small media files of this folder with ffmpeg (Debian 12's 5.1).
# The files are committed; run this only to make them again.
set -e
cd "$(dirname "$0")"
ff() { ffmpeg -v error -y -bitexact "$@"; }
TONE="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1"

# MPEG-2 program stream: MPEG-2 video (160x120, 25 fps) and two AC-3
# sub-streams of private stream 1: 0x80 mono 96 kbit/s, 0x81 stereo 192 kbit/s.
ff -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 \
   -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
   -f lavfi -i sine=frequency=660:sample_rate=48000:duration=2 \
   -map 0:v -map 1:a -map 2:a -c:v mpeg2video -b:v 200k -c:a ac3 \
   -b:a:0 96k -b:a:1 192k -ac:a:1 2 -f vob ps_two_ac3.mpg

# Bare audio, one second each.
ff $TONE -c:a mp2 -b:a 192k tone.mp2
ff $TONE -ac 2 -c:a ac3 -b:a 192k tone.ac3
ff $TONE -c:a aac -b:a 96k -f adts tone.aac
