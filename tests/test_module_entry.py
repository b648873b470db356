"""Importing the module: its namespace, its classes and what QML sees of them."""
import importlib
import os
import pathlib
import shutil
import sys

import pytest
from PySide2.QtCore import QMetaMethod, QObject

import connectors
from support import LIBRARY, run_python

DOC = "\nQML 连接器模块 - 提供 Python 后端与 QML 前端的桥接\n"
BODY_NAMES = ["os", "sys", "Path", "QObject", "Signal", "Slot", "Property", "QThread",
              "OCRWorker", "OCRConnector", "FileConnector", "UtilsConnector"]
CLASSES = ["OCRWorker", "OCRConnector", "FileConnector", "UtilsConnector"]


def test_namespace_holds_the_body_names_in_order():
    names = list(vars(connectors))
    assert names[-len(BODY_NAMES):] == BODY_NAMES
    assert connectors.__doc__ == DOC
    assert connectors.Path is pathlib.Path
    assert connectors.os is os and connectors.sys is sys


def test_recorded_file_lies_in_the_library_folder():
    assert connectors.__file__.rsplit("/", 1)[0] == str(LIBRARY.parent)


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_made_by_the_binding_metaclass_with_named_methods(name):
    cls = getattr(connectors, name)
    base = connectors.QThread if name == "OCRWorker" else QObject
    assert cls.__bases__ == (base,) and type(cls) is type(QObject)
    assert (cls.__module__, cls.__qualname__, cls.__doc__) == ("connectors", name, None)
    function = type(vars(cls)["__init__"])
    methods = [m for m in vars(cls).values() if type(m) is function]
    assert len(methods) > 1
    for method in methods:
        assert method.__qualname__ == f"{name}.{method.__name__}"
        assert method.__module__ == "connectors" and method.__doc__ is None


def test_methods_bind_as_bound_methods():
    import types
    connector = connectors.OCRConnector()
    assert isinstance(connector.recognizeImage, types.MethodType)
    assert connector.recognizeImage.__self__ is connector
    assert connectors.OCRConnector.recognizeImage.__qualname__ == "OCRConnector.recognizeImage"


def meta_members(obj):
    meta = obj.metaObject()
    members = []
    for i in range(meta.methodOffset(), meta.methodCount()):
        method = meta.method(i)
        kind = "signal" if method.methodType() == QMetaMethod.Signal else "slot"
        members.append((kind, bytes(method.methodSignature()).decode(), method.typeName()))
    return members


META = {
    "OCRWorker": [("signal", "finished(QString)", "void"), ("signal", "error(QString)", "void")],
    "OCRConnector": [("signal", "ocrStarted()", "void"), ("signal", "ocrFinished(QString)", "void"),
                     ("signal", "ocrError(QString)", "void"), ("slot", "initialize()", "void"),
                     ("slot", "recognizeImage(QString)", "void")],
    "FileConnector": [("signal", "screenshotRequested()", "void"), ("signal", "hideWindowRequested()", "void"),
                      ("signal", "showWindowRequested()", "void"), ("signal", "imageCaptured(QString)", "void"),
                      ("slot", "captureScreenshot()", "QString"),
                      ("slot", "copyImageToClipboard(QString)", "bool"), ("slot", "openScreenshotDir()", "void")],
    "UtilsConnector": [("slot", "copyToClipboard(QString)", "void")],
}


@pytest.mark.parametrize("name", CLASSES)
def test_meta_object_holds_signals_and_slots_and_no_plain_method(name):
    obj = getattr(connectors, name)("image.png") if name == "OCRWorker" else getattr(connectors, name)()
    assert meta_members(obj) == META[name]


def test_is_running_is_a_read_only_property_announced_by_ocr_started():
    meta = connectors.OCRConnector().metaObject()
    assert meta.propertyCount() - meta.propertyOffset() == 1
    prop = meta.property(meta.propertyOffset())
    assert (prop.name(), prop.typeName(), prop.isWritable()) == ("isRunning", "bool", False)
    assert bytes(prop.notifySignal().methodSignature()) == b"ocrStarted()"


def test_reimport_makes_new_classes(monkeypatch):
    old = connectors.OCRConnector
    monkeypatch.delitem(sys.modules, "connectors")
    fresh = importlib.import_module("connectors")
    assert fresh is not connectors and fresh.OCRConnector is not old
    assert not fresh.OCRConnector().isRunning and not old().isRunning


def test_import_as_package_member(tmp_path):
    package = tmp_path / "host" / "bridge"
    package.mkdir(parents=True)
    for folder in (package.parent, package):
        (folder / "__init__.py").write_text("")
    shutil.copy(LIBRARY, package / LIBRARY.name)
    result = run_python(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        from host.bridge import connectors
        c = connectors.OCRConnector
        print(connectors.__name__, c.__module__, c.__qualname__, c.recognizeImage.__qualname__,
              c.recognizeImage.__module__)
        print(connectors.__file__)
    """)
    assert result.returncode == 0, result.stderr
    names, path = result.stdout.splitlines()
    assert names.split() == ["host.bridge.connectors", "host.bridge.connectors", "OCRConnector",
                             "OCRConnector.recognizeImage", "host.bridge.connectors"]
    assert path.rsplit("/", 1)[0] == str(package)


@pytest.mark.parametrize("break_qtcore", [
    "sys.modules['PySide2.QtCore'] = None",
    "import PySide2.QtCore as q; del q.Property",
])
def test_failed_import_leaves_no_module_and_a_later_import_succeeds(break_qtcore):
    result = run_python(f"""
        import sys, importlib
        {break_qtcore}
        try:
            import connectors
        except ImportError as error:
            print("failed:", type(error).__name__)
        print("left behind:", "connectors" in sys.modules)
        for name in [n for n in sys.modules if n.startswith("PySide2")]:
            del sys.modules[name]
        import PySide2
        importlib.reload(PySide2)
        import connectors
        print("later:", connectors.OCRConnector.__name__)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["failed: ImportError" if "del" in break_qtcore else
                                          "failed: ModuleNotFoundError",
                                          "left behind: False", "later: OCRConnector"]


def test_import_starts_nothing_and_creates_no_object():
    result = run_python("""
        import gc
        def threads():
            return next(l for l in open("/proc/self/status") if l.startswith("Threads:"))
        before = threads()
        import connectors
        classes = tuple(getattr(connectors, n) for n in ("OCRWorker", "OCRConnector", "FileConnector", "UtilsConnector"))
        print(before == threads(), sum(isinstance(o, classes) for o in gc.get_objects()))
        import sys
        print(sorted(n for n in ("src.ocr.engine", "src.utils.screenshot", "PySide2.QtGui", "PySide2.QtWidgets") if n in sys.modules))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["True 0", "[]"]
