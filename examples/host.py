"""Example host of the connectors module: a QML page that captures, recognises and copies.

With a display it is a window to click through. Without one, with --scripted, or when
QT_QPA_PLATFORM is offscreen, it runs the same road scripted and offscreen and prints each
step: recognise the image (the one given, or a sample it renders), capture the screen that
shows it, recognise the capture, copy the text, copy the image, open the screenshot folder.
"""
import argparse
import os
import pathlib
import signal
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
WATCHDOG_MS = 180_000


def has_display():
    if sys.platform == "win32" or sys.platform == "darwin":
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image", nargs="?", help="image to recognise (default: a rendered sample)")
    parser.add_argument("--scripted", action="store_true", help="run the road scripted and offscreen")
    arguments = parser.parse_args()
    arguments.scripted = (arguments.scripted or os.environ.get("QT_QPA_PLATFORM") == "offscreen"
                          or not has_display())
    return arguments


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


def main():
    arguments = parse_arguments()
    if arguments.scripted:
        os.environ["QT_QPA_PLATFORM"] = "offscreen"
        os.environ.setdefault("QT_QUICK_BACKEND", "software")

    from PySide2.QtCore import QEvent, QObject, Qt, QTimer, QUrl, Slot
    from PySide2.QtGui import QKeyEvent, QPixmap
    from PySide2.QtQml import QQmlApplicationEngine
    from PySide2.QtWidgets import QApplication, QLabel

    import connectors

    app = QApplication(sys.argv[:1])
    clipboard = app.clipboard()

    class Host(QObject):
        """What the page reports to; it prints every step."""

        def __init__(self):
            super().__init__()
            self.went = False

        @Slot(str, str)
        def report(self, step, outcome):
            if step == "copy-text":
                outcome += ", clipboard text: " + repr(clipboard.text())
            elif step == "copy-image":
                size = clipboard.image().size()
                outcome += ", clipboard image: %dx%d" % (size.width(), size.height())
            print("[%s] %s" % (step, outcome.replace("\n", " | ")), flush=True)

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
                print("[overlay] pressing Enter", flush=True)
                app.sendEvent(widget, QKeyEvent(QEvent.KeyPress, Qt.Key_Return, Qt.NoModifier))
                return

    def hide_window(page):
        print("[window] hide requested", flush=True)
        page.hide()

    def show_window(page):
        print("[window] show requested", flush=True)
        if not arguments.scripted:
            page.show()

    ocr_connector = connectors.OCRConnector()
    file_connector = connectors.FileConnector()
    utils_connector = connectors.UtilsConnector()
    host = Host()

    with tempfile.TemporaryDirectory(prefix="connectors-example-") as scratch:
        image = arguments.image or render_sample(scratch)
        print("[image] " + image, flush=True)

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
            QTimer.singleShot(WATCHDOG_MS, lambda: (print("[error] the road did not end", flush=True),
                                                    app.exit(1)))

        engine.load(QUrl.fromLocalFile(str(HERE / "main.qml")))
        if not engine.rootObjects():
            print("[error] the QML page did not load", flush=True)
            return 1
        window = engine.rootObjects()[0]
        file_connector.set_root_window(window)
        file_connector.hideWindowRequested.connect(lambda: hide_window(window))
        file_connector.showWindowRequested.connect(lambda: show_window(window))

        # Ctrl+C ends the window too: the interpreter sees signals only when it runs.
        signal.signal(signal.SIGINT, lambda *_: app.quit())
        heartbeat = QTimer()
        heartbeat.timeout.connect(lambda: None)
        heartbeat.start(200)
        code = app.exec_()
        del screen
    if arguments.scripted:
        return code or (0 if host.went else 1)
    return code


if __name__ == "__main__":
    sys.exit(main())
