"""What the tests share: where the built module is, fake host modules, subprocesses."""
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import time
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


OPENER = "open" if sys.platform == "darwin" else "xdg-open"

STAND_IN = """#!{python}
import json, os, sys, time
fds = {{fd: os.path.realpath("/proc/self/fd/" + fd) for fd in os.listdir("/proc/self/fd")}}
record = {{"argv": sys.argv[1:], "pid": os.getpid(), "sid": os.getsid(0), "fds": fds}}
with open({log!r}, "a") as log:
    log.write(json.dumps(record) + "\\n")
hold = float(os.environ.get("OPENER_HOLD", "0"))
if hold:
    time.sleep(hold)
    open({log!r} + ".done", "w").close()
"""


class Opener:
    """A stand-in opener first on PATH; `records()` gives what each start of it saw."""

    def __init__(self, folder):
        self.log = str(folder / "opened.jsonl")
        self.program = folder / OPENER
        self.program.write_text(STAND_IN.format(python=sys.executable, log=self.log))
        self.program.chmod(0o755)

    def records(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return [json.loads(line) for line in log]

    def wait_for(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while len(self.records()) < count and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.records()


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
