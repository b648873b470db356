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
