#!/usr/bin/env bash
# Installs the Debian packages that are missing for a role ("example" or
# "test") and builds the module into build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
role=${1:-test}

packages=(cmake g++ make pybind11-dev python3-dev
          python3-pyside2.qtcore python3-pyside2.qtgui python3-pyside2.qtwidgets
          python3-pyside2.qtqml python3-pyside2.qtquick
          qml-module-qtquick2 qml-module-qtquick-window2)
# The example host's engine, and the CJK font of the sample it renders; the tests run it too.
engine=(tesseract-ocr tesseract-ocr-chi-sim tesseract-ocr-eng fonts-wqy-microhei)
case "$role" in
  example) packages+=("${engine[@]}" xdg-utils) ;;
  test) packages+=("${engine[@]}" python3-pytest python3-pytestqt python3-pyside2.qttest xvfb xauth xclip) ;;
  *) echo "unknown role: $role" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$root/build" -DPython3_EXECUTABLE=/usr/bin/python3 -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)"
