#!/usr/bin/env bash
# Runs under xvfb-run: starts tavel (which opens its window and then shows
# the start-up error box), waits for both windows, screenshots the main
# window with ImageMagick's import and prints "main WxH" and "box found".
# Usage: window_shot.sh <tavel> <screenshot.png>
set -u
program="$1"
shot="$2"
title='tavel [kilnbridge-v0.10.0.24-dev.g0000000-Release]'
# Its own lock folder: other runs of the tests must not count as a running
# copy. Its own process group: SDL shows the box from a forked child, which
# must end with it.
XDG_RUNTIME_DIR="$(dirname "$program")" SDL_VIDEODRIVER=x11 setsid "$program" &
pid=$!
main_id=""
box=""
for _ in $(seq 1 100); do
  tree="$(xwininfo -root -tree 2>/dev/null)"
  main_id="$(printf '%s\n' "$tree" | grep -F "\"$title\"" | awk '{print $1}' | head -n1)"
  if printf '%s\n' "$tree" | grep -q -e '"Error"' -e '"tavel - renderer init failed"'; then box=yes; fi
  if [ -n "$main_id" ] && [ -n "$box" ]; then break; fi
  sleep 0.1
done
if [ -n "$main_id" ]; then
  import -window "$main_id" "$shot" && echo "main $(identify -format '%wx%h' "$shot")"
fi
[ -n "$box" ] && echo "box found"
# The box is modal and waits for a click: end the program outright.
kill -KILL -- "-$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
