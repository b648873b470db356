"""What the tests share: where the built module is, fake host modules, subprocesses."""
import os
import pathlib
import subprocess
import sys
import textwrap
import types

from PySide2.QtGui import QGuiApplication

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("CONNECTORS_BUILD_DIR", ROOT / "build"))
LIBRARY = next(p for p in BUILD.glob("connectors*") if p.suffix in (".so", ".pyd"))


def install_host_module(monkeypatch, name, **attributes):
    """Puts a module `name` (and the packages above it) into sys.modules for one test."""
    parts = name.split(".")
    for depth in range(1, len(parts)):
        package = ".".join(parts[:depth])
        if not isinstance(sys.modules.get(package), types.ModuleType):
            module = types.ModuleType(package)
            module.__path__ = []
            monkeypatch.setitem(sys.modules, package, module)
    module = types.ModuleType(name)
    for key, value in attributes.items():
        setattr(module, key, value)
    monkeypatch.setitem(sys.modules, name, module)
    parent = sys.modules.get(".".join(parts[:-1])) if len(parts) > 1 else None
    if parent is not None:
        monkeypatch.setattr(parent, parts[-1], module, raising=False)
    return module


def run_python(code, timeout=60, cwd=None, env=None):
    """Runs `code` in a fresh interpreter that can import the built module."""
    full_env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PYTHONPATH=str(BUILD))
    full_env.update(env or {})
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, timeout=timeout, cwd=cwd, env=full_env,
    )


class BrokenClipboardApplication:
    """Stands in for QGuiApplication; its clipboard raises `error` on every set."""

    def __init__(self, error):
        self.error = error

    def instance(self):
        return QGuiApplication.instance()

    def clipboard(self):
        error = self.error

        class Board:
            def setText(self, *args):
                raise error

            setImage = setText
        return Board()
