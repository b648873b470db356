// captureScreenshot: the blocking capture.
#include "file_connector.h"
#include "host.h"

#include <memory>

namespace connectors {
namespace {

const char failure_prefix[] = "截图失败: ";
const char slot_qualname[] = "FileConnector.captureScreenshot";

// Whether the overlay of one call has gone or closed: then nothing else can
// end the wait, and a quit() that comes before exec() is forgotten by it.
struct OverlayGone {
    bool value = false;
};

struct QtNames {
    py::object QEventLoop, QTimer, QApplication, QObject, SIGNAL, escape;
};

QtNames bring_in_qt() {
    return {import_from("PySide2.QtCore", "QEventLoop"), import_from("PySide2.QtCore", "QTimer"),
            import_from("PySide2.QtWidgets", "QApplication"), import_from("PySide2.QtCore", "QObject"),
            import_from("PySide2.QtCore", "SIGNAL"), import_from("PySide2.QtCore", "Qt").attr("Key_Escape")};
}

void pause(const QtNames &qt) {
    py::object wait_loop = qt.QEventLoop();
    call_later(qt.QTimer, 350, wait_loop, wait_loop.attr("quit"));
    wait_loop.attr("exec_")();
}

std::string local_name(const char *name) { return std::string(slot_qualname) + ".<locals>." + name; }

// Captured: the loop and the result holder.
py::object on_captured(const Call &call) {
    call.captured(1)["path"] = call[1];
    call.captured(0).attr("quit")();
    return py::none();
}

// Captured: the loop and Qt's key code for Escape.
py::object on_key(const Call &call) {
    if (call[0].attr("key")().equal(call.captured(1))) call.captured(0).attr("quit")();
    return py::none();
}

// Captured: the loop. An overlay that goes away, deleted by the host or
// released after a later capture replaced it, or that closes without a
// report, can never end the wait itself; that does.
py::object on_overlay_gone(const Call &call) {
    call.state<OverlayGone>().value = true;
    call.captured(0).attr("quit")();
    return py::none();
}

// Each step reaches the overlay through _screenshot_overlay, and nothing
// here keeps it once the wait begins: a replaced overlay must be free to go.
void open_overlay(py::handle self, py::handle overlay_class, py::handle screenshot_dir, py::handle loop,
                  py::handle result, const std::shared_ptr<OverlayGone> &gone_flag, const QtNames &qt,
                  py::handle module) {
    py::object report = make_callable(module, local_name("on_captured"), {{"pixmap", "file_path"}, 2}, on_captured,
                                      py::make_tuple(loop, result));
    self.attr("_screenshot_overlay") = overlay_class(py::arg("screenshot_dir") = screenshot_dir);
    py::object overlay = self.attr("_screenshot_overlay");
    if (py::isinstance(overlay, qt.QObject)) {
        py::object gone = make_callable(module, local_name("overlay_gone"), {{}, 0}, on_overlay_gone,
                                        py::make_tuple(loop), gone_flag);
        qt.QObject.attr("connect")(overlay, qt.SIGNAL("destroyed()"), gone);
        when_closed(qt.QTimer, overlay, module, local_name("patched_hide"), gone);
    }
    chain_handler(self.attr("_screenshot_overlay"), "keyPressEvent", module, local_name("patched_key_press"),
                  make_callable(module, local_name("escape_ends_wait"), {{"event"}, 1}, on_key,
                                py::make_tuple(loop, qt.escape)));
    self.attr("_screenshot_overlay").attr("start_capture")(py::arg("callback") = report);
}

}  // namespace

py::object capture_screenshot(const Call &call) {
    const py::handle self = call[0];
    const QtNames qt = bring_in_qt();
    py::object path;
    const bool captured = guarded(failure_prefix, [&] {
        py::object overlay_class = import_from("src.utils.screenshot", "ScreenshotOverlay");
        py::object screenshot_dir = self.attr("_get_screenshot_dir")();
        emit(self, "hideWindowRequested");
        qt.QApplication.attr("processEvents")();
        pause(qt);

        py::object loop = qt.QEventLoop();
        py::dict result;
        result["path"] = py::str("");
        auto gone = std::make_shared<OverlayGone>();
        open_overlay(self, overlay_class, screenshot_dir, loop, result, gone, qt, call.module());
        if (!gone->value) loop.attr("exec_")();

        emit(self, "showWindowRequested");
        path = result["path"];
    });
    if (captured) return path;
    emit(self, "showWindowRequested");
    return py::str("");
}

}  // namespace connectors
