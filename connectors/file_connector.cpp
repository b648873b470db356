// FileConnector: its declaration, the queued capture request and the
// screenshot folder.
#include "classes.h"
#include "file_connector.h"
#include "host.h"

namespace connectors {
namespace {

// Captured: a weak reference to the connector. A request still queued when
// the connector's Qt object goes does nothing.
py::object relay_request(const Call &call) {
    py::object connector = alive_qt_object(call.captured(0));
    if (!connector.is_none()) connector.attr("_do_async_screenshot")();
    return py::none();
}

// screenshotRequested reaches _do_async_screenshot through a plain callable:
// a signal connected to a bound method of the connector would make that
// method a slot QML could call.
void connect_requests(py::handle self, py::handle module) {
    py::object qt = import_from("PySide2.QtCore", "Qt");
    py::object relay = make_callable(module, "FileConnector._do_async_screenshot_relay", {{}, 0}, relay_request,
                                     py::make_tuple(weak_qt_ref(self)));
    self.attr("screenshotRequested").attr("connect")(relay, qt.attr("QueuedConnection"));
}

// Captured: QObject.__init__.
py::object init(const Call &call) {
    call.captured(0)(call[0], call[1]);
    call[0].attr("_root_window") = py::none();
    call[0].attr("_screenshot_overlay") = py::none();
    connect_requests(call[0], call.module());
    return py::none();
}

py::object set_root_window(const Call &call) {
    call[0].attr("_root_window") = call[1];
    return py::none();
}

// getattr(sys, "frozen", False): only a missing attribute gives the default.
py::object frozen_flag(py::handle sys) {
    PyObject *value = PyObject_GetAttrString(sys.ptr(), "frozen");
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::bool_(false);
}

// The namespace of the module that made the class gives sys, Path and
// __file__, read at each call, so the folder follows the library file the
// host loaded.
py::object get_screenshot_dir(const Call &call) {
    const py::handle module = call.module();
    py::object sys = module.attr("sys");
    py::object path_class = module.attr("Path");
    py::object base;
    if (is_true(frozen_flag(sys))) {
        base = path_class(sys.attr("executable")).attr("parent");
    } else {
        base = path_class(module.attr("__file__"));
        for (int step = 0; step < 3; ++step) base = base.attr("parent");
    }
    py::object folder = base.attr("__truediv__")("screenshots");
    folder.attr("mkdir")(py::arg("exist_ok") = true);
    return py::str(folder);
}

}  // namespace

py::object make_file_connector_class(const QtCore &qt, py::handle module) {
    return QtClass(qt, "FileConnector", module)
        .signal("screenshotRequested")
        .signal("hideWindowRequested")
        .signal("showWindowRequested")
        .signal("imageCaptured", py::make_tuple(text_type()))
        .method("__init__", {{"self", "parent"}, 1}, init, py::make_tuple(qt.QObject.attr("__init__")))
        .method("set_root_window", {{"self", "root_window"}, 2}, set_root_window)
        .method("_get_screenshot_dir", {{"self"}, 1}, get_screenshot_dir)
        .slot("captureScreenshot", py::tuple(), text_type(), {{"self"}, 1}, capture_screenshot)
        .method("_do_async_screenshot", {{"self"}, 1}, do_async_screenshot)
        .slot("copyImageToClipboard", py::make_tuple(text_type()), truth_type(), {{"self", "image_path"}, 2},
              copy_image_to_clipboard)
        .slot("openScreenshotDir", py::tuple(), py::none(), {{"self"}, 1}, open_screenshot_dir)
        .create(qt.QObject);
}

}  // namespace connectors
