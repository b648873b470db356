#!/usr/bin/env bash
# Sets up a Debian machine (packages, build) and runs the example host.
# Arguments go to the host: an image to recognise, --scripted.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/tools/bootstrap.sh" example

# The host finds the module two levels below its own folder, as the tool
# ships it, so the screenshot folder lands in build/example-host/screenshots.
bridge="$root/build/example-host/src/bridge"
mkdir -p "$bridge"
for library in "$root"/build/connectors*.so; do
  ln -sfn "$library" "$bridge/$(basename "$library")"
done
PYTHONPATH="$bridge:$root/build:$root/examples${PYTHONPATH:+:$PYTHONPATH}" \
  exec /usr/bin/python3 "$root/examples/host.py" "$@"
