"""A QML client calls both clipboard slots through the connectors handed to it as context properties."""
from PySide2.QtCore import QObject, Slot
from PySide2.QtGui import QColor, QImage
from PySide2.QtQml import QQmlComponent, QQmlEngine

import connectors

CLIENT = """
import QtQuick 2.12
Item {
    property var textResult: "unset"
    property var imageResult
    property var refusedResult
    property var queryResult
    Component.onCompleted: {
        textResult = utilsConnector.copyToClipboard("来自 QML?\\n第二行")
        probe.record()
        imageResult = fileConnector.copyImageToClipboard(imagePath + "?t=1")
        probe.record()
        refusedResult = fileConnector.copyImageToClipboard(imagePath + ".missing")
        probe.record()
        queryResult = fileConnector.copyImageToClipboard("?" + imagePath)
    }
}
"""


class Probe(QObject):
    """Notes what the clipboard holds each time QML asks."""

    def __init__(self, clipboard):
        super().__init__()
        self.clipboard = clipboard
        self.seen = []

    @Slot()
    def record(self):
        self.seen.append((self.clipboard.text(), self.clipboard.image().size().toTuple()))


def test_qml_calls_both_clipboard_slots(qapp, tmp_path, capsys):
    image = QImage(4, 2, QImage.Format_RGB32)
    image.fill(QColor("teal"))
    assert image.save(str(tmp_path / "shot.png"))
    probe = Probe(qapp.clipboard())
    file_connector, utils_connector = connectors.FileConnector(), connectors.UtilsConnector()

    engine = QQmlEngine()
    context = engine.rootContext()
    context.setContextProperty("fileConnector", file_connector)
    context.setContextProperty("utilsConnector", utils_connector)
    context.setContextProperty("probe", probe)
    context.setContextProperty("imagePath", str(tmp_path / "shot.png"))
    component = QQmlComponent(engine)
    component.setData(CLIENT.encode("utf-8"), "client.qml")
    client = component.create()
    assert client is not None, component.errorString()

    assert client.property("textResult") is None  # the slot gives QML no value
    assert client.property("imageResult") is True
    assert client.property("refusedResult") is False and client.property("queryResult") is False
    assert probe.seen == [("来自 QML?\n第二行", (0, 0)), ("", (4, 2)), ("", (4, 2))]
    assert capsys.readouterr().out == ""
