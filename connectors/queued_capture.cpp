// _do_async_screenshot: the queued capture.
#include "file_connector.h"
#include "host.h"

#include <memory>

namespace connectors {
namespace {

const char request_prefix[] = "异步截图失败: ";
const char start_prefix[] = "异步截图启动覆盖层失败: ";
// Follows the form Python gives a function nested in a method, so the callables built here carry
// such names.
const char start_qualname[] = "FileConnector._do_async_screenshot.<locals>._start_overlay";

std::string local_name(const char *name) { return std::string(start_qualname) + ".<locals>." + name; }

// Whether one capture has asked for the host window back, so that an overlay
// closing after its report or its Escape does not ask again.
struct WindowAsked {
    bool value = false;
};

// The start, its key hook and its callback hold the connector weakly: once
// its Qt object is gone they do nothing.

// Captured: a weak reference to the connector.
py::object on_captured(const Call &call) {
    py::object self = alive_qt_object(call.captured(0));
    if (self.is_none()) return py::none();
    call.state<WindowAsked>().value = true;
    emit(self, "showWindowRequested");
    emit(self, "imageCaptured", call[1]);
    return py::none();
}

py::object ask_for_window(const Call &call) {
    py::object self = alive_qt_object(call.captured(0));
    if (self.is_none()) return py::none();
    call.state<WindowAsked>().value = true;
    emit(self, "showWindowRequested");
    return py::none();
}

// Captured: a weak reference to the connector.
py::object on_key(const Call &call) {
    py::object escape = import_from("PySide2.QtCore", "Qt").attr("Key_Escape");
    if (!call[0].attr("key")().equal(escape)) return py::none();
    return ask_for_window(call);
}

// Captured: a weak reference to the connector. An overlay closed without a
// report or an Escape still gives the host its window back, once.
py::object on_closed(const Call &call) {
    if (call.state<WindowAsked>().value) return py::none();
    return ask_for_window(call);
}

// Captured: the overlay class, the screenshot folder, a weak reference to
// the connector.
py::object start_overlay(const Call &call) {
    const py::handle module = call.module();
    const py::handle weak_self = call.captured(2);
    py::object self = alive_qt_object(weak_self);
    if (self.is_none()) return py::none();
    auto asked = std::make_shared<WindowAsked>();
    py::object report = make_callable(module, local_name("on_captured"), {{"pixmap", "file_path"}, 2}, on_captured,
                                      py::make_tuple(weak_self), asked);
    const bool started = guarded(start_prefix, [&] {
        self.attr("_screenshot_overlay") = call.captured(0)(py::arg("screenshot_dir") = call.captured(1));
        when_closed(import_from("PySide2.QtCore", "QTimer"), self.attr("_screenshot_overlay"), module,
                    local_name("patched_hide"),
                    make_callable(module, local_name("on_closed"), {{}, 0}, on_closed, py::make_tuple(weak_self),
                                  asked));
        chain_handler(self.attr("_screenshot_overlay"), "keyPressEvent", module, local_name("patched_key_press"),
                      make_callable(module, local_name("escape_shows_window"), {{"event"}, 1}, on_key,
                                    py::make_tuple(weak_self), asked));
        self.attr("_screenshot_overlay").attr("start_capture")(py::arg("callback") = report);
    });
    if (!started) emit(self, "showWindowRequested");
    return py::none();
}

}  // namespace

py::object do_async_screenshot(const Call &call) {
    const py::handle self = call[0];
    py::object QTimer = import_from("PySide2.QtCore", "QTimer");
    py::object QApplication = import_from("PySide2.QtWidgets", "QApplication");
    const bool scheduled = guarded(request_prefix, [&] {
        py::object overlay_class = import_from("src.utils.screenshot", "ScreenshotOverlay");
        py::object screenshot_dir = self.attr("_get_screenshot_dir")();
        emit(self, "hideWindowRequested");
        QApplication.attr("processEvents")();
        py::object start = make_callable(call.module(), start_qualname, {{}, 0}, start_overlay,
                                         py::make_tuple(overlay_class, screenshot_dir, weak_qt_ref(self)));
        call_later(QTimer, 350, self, start);
    });
    if (!scheduled) emit(self, "showWindowRequested");
    return py::none();
}

}  // namespace connectors
