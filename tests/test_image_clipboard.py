"""copyImageToClipboard: the cut at "?", the silent refusals, the copy and its failure line."""
import json
import os
import subprocess
import sys

import pytest
import PySide2.QtGui
from PySide2.QtGui import QColor, QGuiApplication, QImage

import connectors
from support import BrokenClipboardApplication, run_python

PREFIX = "复制图片到剪贴板失败: "
QT_RESOURCE = ":/qt-project.org/styles/commonstyle/images/networkdrive-32.png"


@pytest.fixture
def connector():
    return connectors.FileConnector()


def write_png(path):
    image = QImage(3, 2, QImage.Format_ARGB32)
    for x, y, colour in [(0, 0, "red"), (1, 0, "lime"), (2, 0, "blue"), (0, 1, "black"), (1, 1, "white"),
                         (2, 1, "#80ff8000")]:
        image.setPixelColor(x, y, QColor(colour))
    assert image.save(str(path), "PNG")
    return image


def holds_image(clipboard, image):
    return clipboard.image().convertToFormat(image.format()) == image


@pytest.mark.parametrize("name, suffix", [
    ("shot.png", ""),
    ("shot.png", "?t=1700000000"),
    ("shot.png", "?a=1?b=2"),
    ("截图 一.png", "?中文"),
    ("no-suffix", ""),  # the reader detects the format from the contents
])
def test_an_image_file_replaces_the_clipboard(tmp_path, clipboard, connector, capsys, name, suffix):
    image = write_png(tmp_path / name)
    assert connector.copyImageToClipboard(str(tmp_path / name) + suffix) is True
    assert holds_image(clipboard, image)
    assert capsys.readouterr().out == ""


def test_a_url_form_path_is_used_as_written(tmp_path, monkeypatch, clipboard, connector):
    monkeypatch.chdir(tmp_path)
    write_png(tmp_path / "shot.png")
    assert connector.copyImageToClipboard("file://" + str(tmp_path / "shot.png")) is False
    # Taken literally, "file:///x.png" names x.png in a folder "file:" of the working folder.
    (tmp_path / "file:").mkdir()
    image = write_png(tmp_path / "file:" / "x.png")
    assert connector.copyImageToClipboard("file:///x.png") is True
    assert holds_image(clipboard, image)


@pytest.fixture
def files(tmp_path):
    """A folder with an image, a text, a damaged image, a folder and a dangling link."""
    write_png(tmp_path / "real.png")
    (tmp_path / "text.png").write_text("not an image")
    (tmp_path / "damaged.png").write_bytes((tmp_path / "real.png").read_bytes()[:40])
    (tmp_path / "folder.png").mkdir()
    os.symlink(tmp_path / "gone.png", tmp_path / "dangling.png")
    return str(tmp_path) + os.sep


@pytest.mark.parametrize("path", [
    lambda d: "",
    lambda d: "?" + d + "real.png",
    lambda d: d + "missing.png",
    lambda d: d + "缺少的 图片.png",
    lambda d: d + "folder.png",
    lambda d: d + "text.png",
    lambda d: d + "damaged.png",
    lambda d: d + "dangling.png",
    lambda d: QT_RESOURCE,
    lambda d: "qrc" + QT_RESOURCE,
    lambda d: d + "real.png\0.png",
    lambda d: d + "real.png\0?x",
    lambda d: d + "real.png" + "x" * 100_000,
    lambda d: d + "x" * 5000 + ".png",
    lambda d: d + "\udc80.png",
], ids=["empty", "leading question mark", "missing", "missing non-ASCII", "folder", "not an image",
        "damaged image", "dangling link", "qt resource", "qrc url", "NUL inside", "NUL before the query",
        "very long", "very long component", "lone surrogate"])
def test_refusals_are_silent_and_leave_the_clipboard(files, clipboard, connector, capsys, path):
    assert connector.copyImageToClipboard(path(files)) is False
    assert capsys.readouterr().out == ""
    assert clipboard.text() == "previous" and clipboard.image().isNull()


WAITS_FOR_DATA = """
import json, os, time
from PySide2.QtGui import QGuiApplication
import connectors

app = QGuiApplication([])
app.clipboard().setText("previous")
path = os.environ["IMAGE_PATH"]
if path == "/dev/stdin":
    reader, writer = os.pipe()  # the writer stays open and never writes
    os.dup2(reader, 0)
started = time.monotonic()
copied = connectors.FileConnector().copyImageToClipboard(path + "?t=1")
print(json.dumps({"copied": copied, "seconds": time.monotonic() - started,
                  "text": app.clipboard().text(), "no image": app.clipboard().image().isNull()}))
"""


@pytest.mark.parametrize("entry", ["fifo", "/dev/stdin"], ids=["FIFO", "standard input as a pipe"])
def test_what_would_wait_for_data_is_refused_at_once(tmp_path, entry):
    path = entry
    if entry == "fifo":
        path = str(tmp_path / "shot.png")
        os.mkfifo(path)
    try:
        # In a child of its own: a freeze there holds the interpreter lock, which no watchdog thread could take.
        result = run_python(WAITS_FOR_DATA, timeout=20, env={"IMAGE_PATH": path})
    except subprocess.TimeoutExpired:
        pytest.fail("copyImageToClipboard froze on " + entry)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == {"copied": False, "seconds": pytest.approx(0, abs=2),
                                         "text": "previous", "no image": True}


def test_the_resource_exists_and_loads(qapp):
    assert not QImage(QT_RESOURCE).isNull()  # so its refusal above is the existence test's


def test_errors_become_the_failure_line(tmp_path, clipboard, connector, capsys, monkeypatch):
    write_png(tmp_path / "real.png")
    assert connector.copyImageToClipboard(123) is False
    assert capsys.readouterr().out == PREFIX + "expected a path text (str), got int\n"

    monkeypatch.setattr(PySide2.QtGui, "QGuiApplication", BrokenClipboardApplication(ValueError("no room")))
    assert connector.copyImageToClipboard(str(tmp_path / "real.png")) is False
    assert capsys.readouterr().out == PREFIX + "no room\n"

    monkeypatch.setitem(sys.modules, "PySide2.QtGui", None)
    # QtGui is reached only after the existence test.
    assert connector.copyImageToClipboard(str(tmp_path / "missing.png")) is False
    assert capsys.readouterr().out == ""
    assert connector.copyImageToClipboard(str(tmp_path / "real.png")) is False
    assert capsys.readouterr().out.startswith(PREFIX + "import of PySide2.QtGui halted")
    assert clipboard.text() == "previous"


def test_an_interruption_passes_through_unprinted(tmp_path, connector, capsys, monkeypatch):
    write_png(tmp_path / "real.png")
    monkeypatch.setattr(PySide2.QtGui, "QGuiApplication", BrokenClipboardApplication(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        connector.copyImageToClipboard(str(tmp_path / "real.png"))
    assert capsys.readouterr().out == ""
