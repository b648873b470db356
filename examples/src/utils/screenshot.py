"""The example host's capture overlay: shows a grab of the screen; Enter saves it, Escape closes it."""
import os
import time

from PySide2.QtCore import Qt
from PySide2.QtGui import QColor, QGuiApplication, QPainter, QPixmap
from PySide2.QtWidgets import QWidget


class ScreenshotOverlay(QWidget):
    def __init__(self, screenshot_dir, parent=None):
        super().__init__(parent, Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint)
        self.screenshot_dir = screenshot_dir
        self._callback = None
        self._pixmap = QPixmap()

    def start_capture(self, callback=None):
        """Grabs the screen and shows it; returns at once, the callback comes after Enter."""
        self._callback = callback
        screen = QGuiApplication.primaryScreen()
        area = screen.geometry()
        # An explicit area: some platforms (offscreen) give nothing for the whole desktop by default.
        self._pixmap = screen.grabWindow(0, area.x(), area.y(), area.width(), area.height())
        self.setGeometry(area)
        self.show()
        if QGuiApplication.platformName() != "offscreen":  # which has no stacking
            self.raise_()
        self.activateWindow()
        self.setFocus(Qt.ActiveWindowFocusReason)

    def paintEvent(self, event):
        painter = QPainter(self)
        painter.drawPixmap(self.rect(), self._pixmap)
        painter.fillRect(0, 0, self.width(), 32, QColor(0, 0, 0, 160))
        painter.setPen(Qt.white)
        painter.drawText(self.rect().adjusted(8, 0, -8, 0), Qt.AlignTop | Qt.AlignLeft,
                         "Enter 保存截图 · Esc 取消")

    def keyPressEvent(self, event):
        if event.key() in (Qt.Key_Return, Qt.Key_Enter):
            self._save()
        elif event.key() == Qt.Key_Escape:
            self.close()
        else:
            super().keyPressEvent(event)

    def _save(self):
        stamp = time.strftime("%Y%m%d_%H%M%S") + "_%03d" % (int(time.time() * 1000) % 1000)
        path = os.path.join(self.screenshot_dir, "screenshot_%s.png" % stamp)
        if not self._pixmap.save(path, "PNG"):
            raise OSError("无法保存截图: " + path)
        # Hidden before the host's window comes back.
        self.close()
        if self._callback is not None:
            self._callback(self._pixmap, path)
