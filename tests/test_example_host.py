"""The example host's scripted road: QML → connectors, from capture to opening the folder."""
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from support import ROOT, example_host_environment, records

ENGINE_PACKAGES = ("tesseract-ocr", "tesseract-ocr-chi-sim", "tesseract-ocr-eng")


@pytest.fixture
def host(tmp_path):
    """Runs examples/host.py offscreen, as laid out by example_host_environment."""
    def run(*arguments, tesseract="stand-in"):
        env = dict(example_host_environment(tmp_path, tesseract), QT_QPA_PLATFORM="offscreen")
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


def installable(package):
    if not shutil.which("apt-cache"):
        return False
    policy = subprocess.run(["apt-cache", "policy", package], capture_output=True, text=True).stdout
    candidates = re.findall(r"^\s*Candidate: (.*)$", policy, re.M)
    return bool(candidates) and candidates[0] != "(none)"


def need_the_real_engine():
    """Skips only where the engine's packages cannot be had; a missing install is a failure."""
    listing = subprocess.run(["sh", "-c", "tesseract --list-langs 2>/dev/null"], capture_output=True, text=True)
    if {"chi_sim", "eng"} <= set(listing.stdout.split()):
        return
    unavailable = [package for package in ENGINE_PACKAGES if not installable(package)]
    if unavailable:
        pytest.skip("tesseract with chi_sim and eng cannot be installed on this machine: apt has no "
                    + ", ".join(unavailable))
    pytest.fail("tesseract with chi_sim and eng is missing; `bash tools/bootstrap.sh test` installs "
                + " ".join(ENGINE_PACKAGES))


def test_the_real_engine_reads_the_rendered_sample(host):
    need_the_real_engine()
    result = host(tesseract="real")
    assert result.returncode == 0, result.stdout + result.stderr
    recognised = [outcome for step, outcome in steps(result.stdout) if step == "recognised"]
    # The sample, then the screen that shows it; the Chinese line needs the CJK font as well.
    assert len(recognised) == 2
    assert all("Hello 123" in text and "你好世界" in text.replace(" ", "") for text in recognised), recognised
