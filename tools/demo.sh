#!/usr/bin/env bash
# The installer end to end through its real window. Installs the
# dependencies when they are missing, configures and builds what the demo
# needs (reusing the build folder), then runs tools/demo/demo.py: the local
# download server with the NSIS demo package behind the product's redirect
# chain, the local analytics collector, and LumavoxSetup.exe under Wine with
# "ZeltoInstallerConfig.ini" beside it pointing at both. On your display when
# $DISPLAY answers (you click; the demo watches), otherwise on Xvfb with an
# automatic click-through: a one-click install, then an update that removes
# it through its uninstaller first. A screenshot of every page and prompt
# goes to <build>/artefacts/demo/.
#   tools/demo.sh [--headless]     (--headless: Xvfb even with a display)
# BUILD_DIR picks another build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

"$root/tools/install_deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j2 --target demo
exec python3 "$root/tools/demo/demo.py" "$build" "$@"
