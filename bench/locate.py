"""Puts the built module on the path: CONNECTORS_BUILD_DIR, or build/ of this checkout."""
import os
import pathlib
import sys

BUILD = pathlib.Path(os.environ.get("CONNECTORS_BUILD_DIR", pathlib.Path(__file__).resolve().parents[1] / "build"))
sys.path.insert(0, str(BUILD))
