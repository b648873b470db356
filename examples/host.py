"""Example host of the connectors module: a QML page that captures, recognises and copies.

With a display it is a window to click through. Without one, with --scripted, or when
QT_QPA_PLATFORM is offscreen, it runs the same road scripted and offscreen and prints each
step: recognise the image (the one given, or a sample it renders), capture the screen that
shows it, recognise the capture, copy the text, copy the image, open the screenshot folder.
"""
import argparse
import builtins
import contextlib
import os
import pathlib
import re
import signal
import sys
import tempfile
import types

HERE = pathlib.Path(__file__).resolve().parent
WATCHDOG_MS = 180_000
# Every failure line of the module has a prefix like "截图失败: ".
FAILURE_LINE = re.compile(r"[^:\n]*失败: ")


def has_display():
    if sys.platform == "win32" or sys.platform == "darwin":
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def parse_arguments(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image", nargs="?", help="image to recognise (default: a rendered sample)")
    parser.add_argument("--scripted", action="store_true", help="run the road scripted and offscreen")
    arguments = parser.parse_args(argv)
    arguments.scripted = (arguments.scripted or os.environ.get("QT_QPA_PLATFORM") == "offscreen"
                          or not has_display())
    return arguments


def say(line):
    # Past the print that the page watches for failure lines.
    sys.stdout.write(line.replace("\n", " | ") + "\n")
    sys.stdout.flush()


def render_sample(folder):
    from PySide2.QtCore import Qt
    from PySide2.QtGui import QFont, QImage, QPainter

    image = QImage(800, 360, QImage.Format_RGB32)
    image.fill(Qt.white)
    painter = QPainter(image)
    painter.setPen(Qt.black)
    font = QFont("WenQuanYi Micro Hei")
    font.setPixelSize(64)
    painter.setFont(font)
    painter.drawText(image.rect(), Qt.AlignCenter, "Hello 123\n你好世界")
    painter.end()
    path = os.path.join(folder, "sample.png")
    if not image.save(path, "PNG"):
        raise OSError("cannot write the sample image " + path)
    return path


@contextlib.contextmanager
def failure_lines_shown_by(signal_):
    """The module writes each error it catches as one line through the host's print; the page shows it."""
    plain_print = builtins.print

    def print_and_show(*values, sep=" ", **options):
        plain_print(*values, sep=sep, **options)
        line = (" " if sep is None else sep).join(map(str, values))
        if FAILURE_LINE.match(line):
            signal_.emit(line)

    builtins.print = print_and_show
    try:
        yield
    finally:
        builtins.print = plain_print


@contextlib.contextmanager
def example_host(arguments):
    """Loads the page with its connectors and yields it; the caller runs the event loop."""
    if arguments.scripted:
        os.environ["QT_QPA_PLATFORM"] = "offscreen"
        os.environ.setdefault("QT_QUICK_BACKEND", "software")

    from PySide2.QtCore import QEvent, QObject, Qt, QTimer, QUrl, Signal, Slot
    from PySide2.QtGui import QKeyEvent, QPixmap
    from PySide2.QtQml import QQmlApplicationEngine
    from PySide2.QtWidgets import QApplication, QLabel

    import connectors

    app = QApplication.instance() or QApplication(sys.argv[:1])
    clipboard = app.clipboard()

    class Host(QObject):
        """What the page reports to; it prints every step and tells the page of failure lines."""

        failureLine = Signal(str)

        def __init__(self):
            super().__init__()
            self.went = False

        @Slot(str, str, result=str)
        def report(self, step, outcome):
            if step == "copy-text":
                outcome += ", clipboard text: " + repr(clipboard.text())
            elif step == "copy-image":
                size = clipboard.image().size()
                outcome += ", clipboard image: %dx%d" % (size.width(), size.height())
            say("[%s] %s" % (step, outcome))
            return outcome

        @Slot(str, result=str)
        def fileUrl(self, path):
            return QUrl.fromLocalFile(path).toString()

        @Slot(bool)
        def finish(self, went):
            self.went = went
            app.quit()

    def press_enter_in_overlay(timer):
        # The scripted user: Enter in the capture overlay as soon as it shows.
        from src.utils.screenshot import ScreenshotOverlay
        for widget in app.topLevelWidgets():
            if isinstance(widget, ScreenshotOverlay) and widget.isVisible():
                timer.stop()
                say("[overlay] pressing Enter")
                app.sendEvent(widget, QKeyEvent(QEvent.KeyPress, Qt.Key_Return, Qt.NoModifier))
                return

    def hide_window(page):
        say("[window] hide requested")
        page.hide()

    def show_window(page):
        say("[window] show requested")
        if not arguments.scripted:
            page.show()

    ocr_connector = connectors.OCRConnector()
    file_connector = connectors.FileConnector()
    utils_connector = connectors.UtilsConnector()
    host = Host()

    with tempfile.TemporaryDirectory(prefix="connectors-example-") as scratch, \
            failure_lines_shown_by(host.failureLine):
        image = arguments.image or render_sample(scratch)
        say("[image] " + image)

        engine = QQmlApplicationEngine()
        context = engine.rootContext()
        for name, value in (("ocrConnector", ocr_connector), ("fileConnector", file_connector),
                            ("utilsConnector", utils_connector), ("host", host),
                            ("scripted", arguments.scripted), ("startImage", image)):
            context.setContextProperty(name, value)

        screen = None
        if arguments.scripted:
            # What the capture sees: the image, full screen, in place of a desktop.
            screen = QLabel()
            screen.setWindowFlags(Qt.FramelessWindowHint)
            screen.setAlignment(Qt.AlignCenter)
            screen.setStyleSheet("background: white")
            screen.setPixmap(QPixmap(image))
            screen.setGeometry(app.primaryScreen().geometry())
            screen.show()
            press_enter = QTimer()
            press_enter.timeout.connect(lambda: press_enter_in_overlay(press_enter))
            press_enter.start(50)
            QTimer.singleShot(WATCHDOG_MS, lambda: (say("[error] the road did not end"), app.exit(1)))

        engine.load(QUrl.fromLocalFile(str(HERE / "main.qml")))
        if not engine.rootObjects():
            raise SystemExit("[error] the QML page did not load")
        window = engine.rootObjects()[0]
        file_connector.set_root_window(window)
        file_connector.hideWindowRequested.connect(lambda: hide_window(window))
        file_connector.showWindowRequested.connect(lambda: show_window(window))

        yield types.SimpleNamespace(app=app, window=window, host=host)
        del screen


def main():
    arguments = parse_arguments()
    with example_host(arguments) as example:
        # Ctrl+C ends the window too: the interpreter sees signals only when it runs.
        from PySide2.QtCore import QTimer
        signal.signal(signal.SIGINT, lambda *_: example.app.quit())
        heartbeat = QTimer()
        heartbeat.timeout.connect(lambda: None)
        heartbeat.start(200)
        code = example.app.exec_()
    if arguments.scripted:
        return code or (0 if example.host.went else 1)
    return code


if __name__ == "__main__":
    sys.exit(main())
