"""UtilsConnector.copyToClipboard: the text untouched on the clipboard, or the failure line."""
import sys

import pytest
import PySide2.QtGui
from PySide2.QtCore import QObject
from PySide2.QtGui import QGuiApplication

import connectors
from support import BrokenClipboardApplication, run_python

PREFIX = "复制到剪贴板失败: "


@pytest.mark.parametrize("text", [
    "",
    "shot.png?t=1?x",
    "?",
    "first line\nsecond line\r\nthird\n",
    "识别结果：你好，世界 ✓ 😀",
    "  leading and trailing blanks  ",
    "x" * 200_000,
])
def test_the_text_goes_over_unchanged(clipboard, capsys, text):
    assert connectors.UtilsConnector().copyToClipboard(text) is None
    assert clipboard.text() == text
    assert capsys.readouterr().out == ""


def test_the_second_text_stays(clipboard):
    connector = connectors.UtilsConnector()
    connector.copyToClipboard("one")
    connector.copyToClipboard("two")
    assert clipboard.text() == "two"


def test_parent_is_handed_to_the_base(qapp):
    parent = QObject()
    assert connectors.UtilsConnector().parent() is None
    assert connectors.UtilsConnector(parent).parent() is parent


@pytest.mark.parametrize("break_it, line", [
    (lambda mp: mp.setitem(sys.modules, "PySide2.QtGui", None), PREFIX + "import of PySide2.QtGui halted"),
    (lambda mp: mp.delattr(PySide2.QtGui, "QGuiApplication"),
     PREFIX + "cannot import name 'QGuiApplication' from 'PySide2.QtGui'"),
    (lambda mp: mp.setattr(PySide2.QtGui, "QGuiApplication", BrokenClipboardApplication(ValueError("busy"))),
     PREFIX + "busy"),
    (lambda mp: mp.setattr(PySide2.QtGui, "QGuiApplication", BrokenClipboardApplication(ValueError())), PREFIX),
])
def test_errors_become_the_failure_line(clipboard, capsys, monkeypatch, break_it, line):
    connector = connectors.UtilsConnector()
    break_it(monkeypatch)
    assert connector.copyToClipboard("new") is None
    out = capsys.readouterr().out
    assert out.startswith(line) and out.count("\n") == 1
    assert clipboard.text() == "previous"


def test_an_interruption_passes_through_unprinted(qapp, capsys, monkeypatch):
    monkeypatch.setattr(PySide2.QtGui, "QGuiApplication", BrokenClipboardApplication(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        connectors.UtilsConnector().copyToClipboard("x")
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("application", ["", "from PySide2.QtCore import QCoreApplication; app = QCoreApplication([])"])
def test_without_a_gui_application_each_call_prints_one_line(tmp_path, application):
    image = tmp_path / "real.png"
    result = run_python(f"""
        {application}
        from PySide2.QtGui import QImage
        image = QImage(2, 2, QImage.Format_RGB32)
        image.fill(0xff0000)
        assert image.save({str(image)!r})
        import connectors
        utils, files = connectors.UtilsConnector(), connectors.FileConnector()
        print(utils.copyToClipboard("你好"))
        print(utils.copyToClipboard("again"))
        print(files.copyImageToClipboard({str(image)!r}))
    """)
    assert result.returncode == 0, result.stderr
    reason = "没有 GUI 应用程序对象，无法使用剪贴板"
    assert result.stdout.splitlines() == [
        "复制到剪贴板失败: " + reason, "None",
        "复制到剪贴板失败: " + reason, "None",
        "复制图片到剪贴板失败: " + reason, "False",
    ]
