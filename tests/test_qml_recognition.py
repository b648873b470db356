"""A real QML client of OCRConnector."""
from PySide2.QtCore import QUrl
from PySide2.QtQml import QQmlComponent, QQmlEngine

import connectors

QML = b"""
import QtQml 2.15
QtObject {
    property bool runningBinding: ocr.isRunning
    property bool runningBefore: true
    property bool runningAfterCall: false
    property bool runningAtStart: false
    property string recognised: ""
    property string privateCalls: ""
    property Connections watcher: Connections {
        target: ocr
        function onOcrStarted() { runningAtStart = ocr.isRunning }
        function onOcrFinished(text) { recognised = text }
    }
    function tryCall(name) {
        try { ocr[name]("x"); return name + " called" } catch (e) { return name + " refused" }
    }
    Component.onCompleted: {
        runningBefore = ocr.isRunning
        privateCalls = [tryCall("_on_finished"), tryCall("_get_is_running"), tryCall("_on_error")].join(",")
        ocr.recognizeImage("shot.png?v=2")
        runningAfterCall = ocr.isRunning
    }
}
"""


def test_qml_reads_is_running_calls_recognize_and_receives_the_text(qtbot, engine):
    connector = connectors.OCRConnector()
    qml = QQmlEngine()
    qml.rootContext().setContextProperty("ocr", connector)
    component = QQmlComponent(qml)
    component.setData(QML, QUrl())
    root = component.create()
    assert root is not None, component.errors()
    qtbot.waitUntil(lambda: root.property("recognised") != "", timeout=5000)
    assert root.property("recognised") == "text of shot.png"
    assert (root.property("runningBefore"), root.property("runningAtStart"), root.property("runningAfterCall")) == \
        (False, True, True)
    assert root.property("privateCalls") == "_on_finished refused,_get_is_running refused,_on_error refused"
    assert connector.isRunning is False
    # the binding was re-read when the recognition started, and nothing announces its end
    assert root.property("runningBinding") is True
