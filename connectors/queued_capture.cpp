// _do_async_screenshot: the queued capture.
#include "file_connector.h"
#include "host.h"

namespace connectors {
namespace {

const char request_prefix[] = "异步截图失败: ";
const char start_prefix[] = "异步截图启动覆盖层失败: ";
// Follows the form Python gives a function nested in a method, so the callables built here carry
// such names.
const char start_qualname[] = "FileConnector._do_async_screenshot.<locals>._start_overlay";

// The start, its key hook and its callback hold the connector weakly: once
// its Qt object is gone they do nothing.
struct Start {
    std::string module_name;
    py::object overlay_class;
    py::object screenshot_dir;
    QtObjectRef connector;
};

// Captures only the weak connector reference, not the whole Start. The pixmap is ignored; the
// window is asked back before the file path in a[1] is announced.
py::object make_on_captured(const Start &start) {
    return make_callable(start.module_name, std::string(start_qualname) + ".<locals>.on_captured",
                         {{"pixmap", "file_path"}, 2}, [connector = start.connector](const Arguments &a) {
                             py::object self = connector.get();
                             if (self.is_none()) return py::none();
                             emit(self, "showWindowRequested");
                             emit(self, "imageCaptured", a[1]);
                             return py::none();
                         });
}

void on_key(const QtObjectRef &connector, py::handle event) {
    py::object escape = import_from("PySide2.QtCore", "Qt").attr("Key_Escape");
    if (!event.attr("key")().equal(escape)) return;
    py::object self = connector.get();
    if (!self.is_none()) emit(self, "showWindowRequested");
}

// Runs after request has returned, so it needs a guard of its own. The strong reference in self is
// taken first and keeps the Python object alive until the function ends.
py::object start_overlay(const Start &start) {
    py::object self = start.connector.get();
    if (self.is_none()) return py::none();
    py::object on_captured = make_on_captured(start);
    const bool started = guarded(start_prefix, [&] {
        // Storing the overlay on the connector keeps it referenced after this function returns,
        // while the capture goes on.
        self.attr("_screenshot_overlay") = start.overlay_class(py::arg("screenshot_dir") = start.screenshot_dir);
        chain_handler(self.attr("_screenshot_overlay"), "keyPressEvent", start.module_name,
                      std::string(start_qualname) + ".<locals>.patched_key_press",
                      [connector = start.connector](py::handle event) { on_key(connector, event); });
        self.attr("_screenshot_overlay").attr("start_capture")(py::arg("callback") = on_captured);
    });
    // The window was hidden by request, and without a started overlay neither on_captured nor the
    // Escape hook could be relied on to bring it back.
    if (!started) emit(self, "showWindowRequested");
    return py::none();
}

py::object request(const Arguments &a, const std::string &module_name) {
    const py::handle self = a[0];
    // These two imports stand outside the guard: an error here reaches the caller, at a point
    // where the window has not been hidden yet.
    py::object QTimer = import_from("PySide2.QtCore", "QTimer");
    py::object QApplication = import_from("PySide2.QtWidgets", "QApplication");
    const bool scheduled = guarded(request_prefix, [&] {
        py::object overlay_class = import_from("src.utils.screenshot", "ScreenshotOverlay");
        py::object screenshot_dir = self.attr("_get_screenshot_dir")();
        // The class and the directory are obtained before the window is hidden. Processing events
        // right after the signal lets pending hide work run before the start is queued.
        emit(self, "hideWindowRequested");
        QApplication.attr("processEvents")();
        Start start{module_name, overlay_class, screenshot_dir, QtObjectRef(self)};
        // The lambda copies start, since the local one is gone by the time the queued call runs.
        py::object start_callable =
            make_callable(module_name, start_qualname, {{}, 0}, [start](const Arguments &) { return start_overlay(start); });
        call_later(QTimer, 350, self, start_callable);
    });
    // Covers every failure up to the scheduling, even one before the hide request; later failures
    // are handled in start_overlay.
    if (!scheduled) emit(self, "showWindowRequested");
    return py::none();
}

}  // namespace

// The module name is captured by value, so the returned body does not depend on the caller's
// string.
Body do_async_screenshot(const std::string &module_name) {
    return [module_name](const Arguments &a) { return request(a, module_name); };
}

}  // namespace connectors
