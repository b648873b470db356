#!/usr/bin/env bash
# Sets up a Debian machine (packages, build) and runs all tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/tools/bootstrap.sh" test
cd "$root"
QT_QPA_PLATFORM=offscreen exec /usr/bin/python3 -m pytest -q tests "$@"
