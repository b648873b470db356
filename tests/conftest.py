import os
import sys

import pytest

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from support import BUILD, install_host_module  # noqa: E402

sys.path.insert(0, str(BUILD))


@pytest.fixture
def host_module(monkeypatch):
    """host_module("src.ocr.engine", ocr_engine=...) installs a fake host module for this test."""
    return lambda name, **attributes: install_host_module(monkeypatch, name, **attributes)


@pytest.fixture
def clipboard(qapp):
    """The application clipboard, holding a text that a refusal must leave in place."""
    board = qapp.clipboard()
    board.setText("previous")
    return board


class FakeEngine:
    """Stands in for the host's ocr_engine; `respond(path)` decides each recognition."""

    def __init__(self):
        self.respond = lambda path: {"success": True, "text": "text of " + path}
        self.calls = []
        self.initialize_calls = []

    def initialize(self, *args, **kwargs):
        self.initialize_calls.append((args, kwargs))

    def recognize_image(self, *args, **kwargs):
        import threading
        self.calls.append((args, kwargs, threading.get_ident()))
        return self.respond(*args, **kwargs)


@pytest.fixture
def engine(host_module):
    fake = FakeEngine()
    host_module("src.ocr.engine", ocr_engine=fake)
    return fake
