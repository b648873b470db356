// FileConnector: its declaration, the queued capture request and the
// screenshot folder.
#include "classes.h"
#include "file_connector.h"
#include "host.h"

namespace connectors {
namespace {

// screenshotRequested reaches _do_async_screenshot through a plain callable:
// a signal connected to a bound method of the connector would make that
// method a slot QML could call. A request still queued when the connector's
// Qt object goes does nothing.
void connect_requests(py::handle self, const std::string &module_name) {
    py::object qt = import_from("PySide2.QtCore", "Qt");
    py::object relay = make_callable(module_name, "FileConnector._do_async_screenshot_relay", {{}, 0},
                                     [connector = QtObjectRef(self)](const Arguments &) {
                                         py::object alive = connector.get();
                                         if (!alive.is_none()) alive.attr("_do_async_screenshot")();
                                         return py::none();
                                     });
    self.attr("screenshotRequested").attr("connect")(relay, qt.attr("QueuedConnection"));
}

// getattr(sys, "frozen", False): only a missing attribute gives the default.
py::object frozen_flag(py::handle sys) {
    PyObject *value = PyObject_GetAttrString(sys.ptr(), "frozen");
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::bool_(false);
}

// The module's own namespace gives sys, Path and __file__, read at each call,
// so the folder follows the library file the host loaded.
py::object get_screenshot_dir(const std::string &module_name) {
    py::object module = py::module_::import("sys").attr("modules")[py::str(module_name)];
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

py::object make_file_connector_class(const QtCore &qt, const std::string &module_name) {
    py::object object_init = qt.QObject.attr("__init__");
    return QtClass(qt, "FileConnector", module_name)
        .signal("screenshotRequested")
        .signal("hideWindowRequested")
        .signal("showWindowRequested")
        .signal("imageCaptured", py::make_tuple(text_type()))
        .method("__init__", {{"self", "parent"}, 1},
                [object_init, module_name](const Arguments &a) {
                    object_init(a[0], a[1]);
                    a[0].attr("_root_window") = py::none();
                    a[0].attr("_screenshot_overlay") = py::none();
                    connect_requests(a[0], module_name);
                    return py::none();
                })
        .method("set_root_window", {{"self", "root_window"}, 2},
                [](const Arguments &a) {
                    a[0].attr("_root_window") = a[1];
                    return py::none();
                })
        .method("_get_screenshot_dir", {{"self"}, 1},
                [module_name](const Arguments &) { return get_screenshot_dir(module_name); })
        .slot("captureScreenshot", py::tuple(), text_type(), {{"self"}, 1}, capture_screenshot(module_name))
        .method("_do_async_screenshot", {{"self"}, 1}, do_async_screenshot(module_name))
        .slot("copyImageToClipboard", py::make_tuple(text_type()), truth_type(), {{"self", "image_path"}, 2},
              copy_image_to_clipboard())
        .slot("openScreenshotDir", py::tuple(), py::none(), {{"self"}, 1}, open_screenshot_dir(module_name))
        .create(qt.QObject);
}

}  // namespace connectors
