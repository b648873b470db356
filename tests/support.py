"""What the tests share: where the built module is, fake host modules, subprocesses, an X server."""
import json
import os
import pathlib
import select
import subprocess
import sys
import textwrap
import types

import pytest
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


@pytest.fixture
def display():
    """A fresh Xvfb on a display number that it picks itself."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        ready, _, _ = select.select([read_end], [], [], 20)
        number = os.read(read_end, 32).decode().strip() if ready else ""
        if not number:
            pytest.fail("Xvfb did not report a display")
        yield ":" + number
    finally:
        os.close(read_end)
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=10)


# The example host's outside programs, replaced by ones that log their arguments.
RECORDER = """#!{python}
import json, os, sys, time
with open({log!r}, "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\\n")
"""

# Reads the file name only; while the file STAND_IN_HOLD names exists, a recognition waits.
STAND_IN_TESSERACT = RECORDER + """
if sys.argv[1:] == ["--list-langs"]:
    print("List of available languages (2):\\nchi_sim\\neng")
    sys.exit()
hold, deadline = os.environ.get("STAND_IN_HOLD"), time.monotonic() + 30
while hold and os.path.exists(hold) and time.monotonic() < deadline:
    time.sleep(0.01)
if os.path.isfile(sys.argv[1]):
    print("Hello 123\\n你好世界 from " + os.path.basename(sys.argv[1]))
else:
    sys.exit("cannot read " + sys.argv[1])
"""


def records(log):
    return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []


def example_host_environment(folder, tesseract="stand-in"):
    """Lays out `folder` for examples/host.py and returns the environment to run it in.

    The module sits two levels below folder/host, so the screenshots land in folder/host/screenshots.
    xdg-open logs to folder/opened.jsonl; the stand-in tesseract, unless the real one is asked
    for, to folder/tesseract.jsonl.
    """
    bridge = folder / "host" / "src" / "bridge"
    bridge.mkdir(parents=True)
    (bridge / LIBRARY.name).symlink_to(LIBRARY)
    bin_folder = folder / "bin"
    bin_folder.mkdir()
    programs = {"xdg-open": (RECORDER, "opened.jsonl")}
    if tesseract == "stand-in":
        programs["tesseract"] = (STAND_IN_TESSERACT, "tesseract.jsonl")
    for name, (text, log) in programs.items():
        program = bin_folder / name
        program.write_text(text.format(python=sys.executable, log=str(folder / log)))
        program.chmod(0o755)
    return dict(os.environ, PATH=str(bin_folder) + os.pathsep + os.environ["PATH"],
                PYTHONPATH=os.pathsep.join([str(bridge), str(ROOT / "examples")]))
