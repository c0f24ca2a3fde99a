#!/usr/bin/env bash
# The reference server, the console companion and the stand-in game carry no
# GUI toolkit, font rasteriser or GL: they run on headless servers.
#   tests/link/no_gui_libraries.sh <program>...
set -euo pipefail
status=0
for program in "$@"; do
  gui=$(ldd "$program" | grep -iE 'imgui|freetype|glfw|libGL|libX11|libwayland' || true)
  if [ -n "$gui" ]; then
    echo "$(basename "$program") links GUI libraries:"
    echo "$gui"
    status=1
  else
    echo "$(basename "$program"): no GUI libraries"
  fi
done
exit $status
