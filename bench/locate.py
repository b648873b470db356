"""Puts the built module on the path: CONNECTORS_BUILD_DIR, or build/ of this checkout."""
import os
import pathlib
import sys
import types

BUILD = pathlib.Path(os.environ.get("CONNECTORS_BUILD_DIR", pathlib.Path(__file__).resolve().parents[1] / "build"))
sys.path.insert(0, str(BUILD))


def install_engine(engine):
    """Makes `engine` the host's `src.ocr.engine.ocr_engine`."""
    for name in ("src", "src.ocr"):
        sys.modules[name] = types.ModuleType(name)
    sys.modules["src.ocr.engine"] = module = types.ModuleType("src.ocr.engine")
    module.ocr_engine = engine
    return engine
