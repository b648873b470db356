"""What the tests share: where the built module is, fake host modules, subprocesses, an X server."""
import json
import os
import pathlib
import select
import subprocess
import sys
import textwrap
import time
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


OPENER = "open" if sys.platform == "darwin" else "xdg-open"

STAND_IN = """#!{python}
import json, os, stat, sys, time
fds = {{fd: os.path.realpath("/proc/self/fd/" + fd) for fd in os.listdir("/proc/self/fd")}}
errors = os.fstat(2)
record = {{"argv": sys.argv[1:], "pid": os.getpid(), "sid": os.getsid(0), "fds": fds,
          "stderr": {{"regular": stat.S_ISREG(errors.st_mode), "links": errors.st_nlink,
                     "file": [errors.st_dev, errors.st_ino]}}}}
with open({log!r}, "a") as log:
    log.write(json.dumps(record) + "\\n")
hold = float(os.environ.get("OPENER_HOLD", "0"))
if hold:
    time.sleep(hold)
    open({log!r} + ".done", "w").close()
if os.path.exists({log!r} + ".stderr"):
    with open({log!r} + ".stderr", "rb") as said:
        os.write(2, said.read())
status = int(os.environ.get("OPENER_STATUS", "0"))
if status < 0:
    os.kill(os.getpid(), -status)
sys.exit(status)
"""


class Opener:
    """A stand-in opener first on PATH; `records()` gives what each start of it saw."""

    def __init__(self, folder, monkeypatch=None):
        self.log = str(folder / "opened.jsonl")
        self.program = folder / OPENER
        self.program.write_text(STAND_IN.format(python=sys.executable, log=self.log))
        self.program.chmod(0o755)
        self.monkeypatch = monkeypatch

    def will(self, status=0, say=b"", hold=0):
        """Makes each start wait `hold` seconds, write `say` to its standard error and end with `status`
        (a negative one: killed by that signal)."""
        self.monkeypatch.setenv("OPENER_STATUS", str(int(status)))
        self.monkeypatch.setenv("OPENER_HOLD", str(hold))
        with open(self.log + ".stderr", "wb") as said:
            said.write(say)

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
