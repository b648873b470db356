"""The example host's scripted road: QML → connectors, from capture to opening the folder."""
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

from support import LIBRARY, ROOT

RECORDER = """#!{python}
import json, os, sys
with open({log!r}, "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\\n")
"""

STAND_IN_TESSERACT = RECORDER + """
if sys.argv[1:] == ["--list-langs"]:
    print("List of available languages (2):\\nchi_sim\\neng")
elif os.path.isfile(sys.argv[1]):
    print("Hello 123\\n你好世界 from " + os.path.basename(sys.argv[1]))
else:
    sys.exit("cannot read " + sys.argv[1])
"""


def install(folder, name, text, log):
    program = folder / name
    program.write_text(text.format(python=sys.executable, log=str(log)))
    program.chmod(0o755)


def records(log):
    return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []


@pytest.fixture
def host(tmp_path):
    """Runs examples/host.py with the module two levels below tmp/host, and stand-ins first on PATH."""
    bridge = tmp_path / "host" / "src" / "bridge"
    bridge.mkdir(parents=True)
    (bridge / LIBRARY.name).symlink_to(LIBRARY)
    bin_folder = tmp_path / "bin"
    bin_folder.mkdir()
    install(bin_folder, "xdg-open", RECORDER, tmp_path / "opened.jsonl")

    def run(*arguments, tesseract="stand-in"):
        path = os.environ["PATH"]
        if tesseract == "stand-in":
            install(bin_folder, "tesseract", STAND_IN_TESSERACT, tmp_path / "tesseract.jsonl")
        path = str(bin_folder) + os.pathsep + path
        env = dict(os.environ, PATH=path, QT_QPA_PLATFORM="offscreen",
                   PYTHONPATH=os.pathsep.join([str(bridge), str(ROOT / "examples")]))
        return subprocess.run([sys.executable, str(ROOT / "examples" / "host.py"), *arguments], cwd=tmp_path,
                              capture_output=True, text=True, timeout=180, env=env)
    return run


def steps(stdout):
    return [tuple(m.groups()) for m in re.finditer(r"^\[([^\]]+)\] (.*)$", stdout, re.M)]


@pytest.mark.parametrize("given", [False, True])
def test_the_scripted_road(tmp_path, host, given):
    image = None
    if given:
        image = tmp_path / "given image.png"
        image.write_bytes(b"stand-in reads the name only")
    result = host(*([str(image)] if given else []))
    assert result.returncode == 0, result.stdout + result.stderr
    road = steps(result.stdout)
    shown = dict(road)["image"]
    assert shown == str(image) if given else shown.endswith("sample.png")

    folder = tmp_path / "host" / "screenshots"
    [saved] = [outcome for step, outcome in road if step == "capture"]
    assert pathlib.Path(saved).parent == folder and pathlib.Path(saved).read_bytes().startswith(b"\x89PNG")
    captured_text = "Hello 123 | 你好世界 from " + pathlib.Path(saved).name
    assert [s for s in road if s[0] not in ("image", "recognise")] == [
        ("recognised", "Hello 123 | 你好世界 from " + pathlib.Path(shown).name),
        ("window", "hide requested"),
        ("overlay", "pressing Enter"),
        ("window", "show requested"),
        ("capture", saved),
        ("recognised", captured_text),
        ("copy-text", "handed over, clipboard text: " + repr(captured_text.replace(" | ", "\n"))),
        ("copy-image", "copied, clipboard image: 800x600"),
        ("open-folder", "asked the desktop to open the screenshot folder"),
    ]
    assert records(tmp_path / "tesseract.jsonl") == [
        ["--list-langs"], [shown, "stdout", "-l", "chi_sim+eng"], [saved, "stdout", "-l", "chi_sim+eng"]]
    assert records(tmp_path / "opened.jsonl") == [[str(folder)]]
    assert "失败" not in result.stdout


@pytest.mark.skipif(subprocess.run(["sh", "-c", "tesseract --list-langs 2>/dev/null | grep -qx chi_sim"]).returncode,
                    reason="needs tesseract with chi_sim")
def test_the_real_engine_reads_the_rendered_sample(host):
    result = host(tesseract="real")
    assert result.returncode == 0, result.stdout + result.stderr
    recognised = [outcome for step, outcome in steps(result.stdout) if step == "recognised"]
    assert len(recognised) == 2 and all("Hello 123" in text for text in recognised)
