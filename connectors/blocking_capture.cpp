// captureScreenshot: the blocking capture.
#include "file_connector.h"
#include "host.h"

#include <memory>

namespace connectors {
namespace {

const char failure_prefix[] = "截图失败: ";
const char slot_qualname[] = "FileConnector.captureScreenshot";

// What one call shares with the callback, the key hook and the overlay's
// end: they outlive the call when the overlay stays held.
struct Wait {
    py::object loop;
    py::dict result;
    bool overlay_gone = false;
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

py::object make_on_captured(const std::shared_ptr<Wait> &wait, const std::string &module_name) {
    return make_callable(module_name, std::string(slot_qualname) + ".<locals>.on_captured",
                         {{"pixmap", "file_path"}, 2}, [wait](const Arguments &a) {
                             wait->result["path"] = a[1];
                             wait->loop.attr("quit")();
                             return py::none();
                         });
}

// An overlay that goes away, deleted by the host or released after a later
// capture replaced it, can never end the wait itself; its end does.
void end_with(py::handle overlay, const std::shared_ptr<Wait> &wait, const QtNames &qt,
              const std::string &module_name) {
    if (!py::isinstance(overlay, qt.QObject)) return;
    py::object on_gone = make_callable(module_name, std::string(slot_qualname) + ".<locals>.overlay_gone", {{}, 0},
                                       [wait](const Arguments &) {
                                           wait->overlay_gone = true;
                                           wait->loop.attr("quit")();
                                           return py::none();
                                       });
    qt.QObject.attr("connect")(overlay, qt.SIGNAL("destroyed()"), on_gone);
}

// Each step reaches the overlay through _screenshot_overlay, and nothing
// here keeps it once the wait begins: a replaced overlay must be free to go.
void open_overlay(py::handle self, py::handle overlay_class, py::handle screenshot_dir,
                  const std::shared_ptr<Wait> &wait, const QtNames &qt, const std::string &module_name) {
    py::object on_captured = make_on_captured(wait, module_name);
    self.attr("_screenshot_overlay") = overlay_class(py::arg("screenshot_dir") = screenshot_dir);
    end_with(self.attr("_screenshot_overlay"), wait, qt, module_name);
    chain_handler(self.attr("_screenshot_overlay"), "keyPressEvent", module_name,
                  std::string(slot_qualname) + ".<locals>.patched_key_press",
                  [wait, escape = qt.escape](py::handle event) {
                      if (event.attr("key")().equal(escape)) wait->loop.attr("quit")();
                  });
    self.attr("_screenshot_overlay").attr("start_capture")(py::arg("callback") = on_captured);
}

py::object capture(const Arguments &a, const std::string &module_name) {
    const py::handle self = a[0];
    const QtNames qt = bring_in_qt();
    py::object path;
    const bool captured = guarded(failure_prefix, [&] {
        py::object overlay_class = import_from("src.utils.screenshot", "ScreenshotOverlay");
        py::object screenshot_dir = self.attr("_get_screenshot_dir")();
        emit(self, "hideWindowRequested");
        qt.QApplication.attr("processEvents")();
        pause(qt);

        auto wait = std::make_shared<Wait>();
        wait->loop = qt.QEventLoop();
        wait->result["path"] = py::str("");
        open_overlay(self, overlay_class, screenshot_dir, wait, qt, module_name);
        // exec() forgets a quit() that came before it
        if (!wait->overlay_gone) wait->loop.attr("exec_")();

        emit(self, "showWindowRequested");
        path = wait->result["path"];
    });
    if (captured) return path;
    emit(self, "showWindowRequested");
    return py::str("");
}

}  // namespace

Body capture_screenshot(const std::string &module_name) {
    return [module_name](const Arguments &a) { return capture(a, module_name); };
}

}  // namespace connectors
