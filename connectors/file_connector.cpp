// FileConnector: its declaration, the queued capture request and the
// screenshot folder.
#include "classes.h"
#include "file_connector.h"
#include "host.h"

namespace connectors {
namespace {

py::object get_screenshot_dir(const Arguments &a) {
    (void)a;
    PyErr_SetString(PyExc_NotImplementedError, "_get_screenshot_dir");
    throw py::error_already_set();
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
                [object_init](const Arguments &a) {
                    object_init(a[0], a[1]);
                    a[0].attr("_root_window") = py::none();
                    a[0].attr("_screenshot_overlay") = py::none();
                    // TODO: queued connection of screenshotRequested to _do_async_screenshot
                    return py::none();
                })
        .method("set_root_window", {{"self", "root_window"}, 2},
                [](const Arguments &a) {
                    a[0].attr("_root_window") = a[1];
                    return py::none();
                })
        .method("_get_screenshot_dir", {{"self"}, 1}, get_screenshot_dir)
        .slot("captureScreenshot", py::tuple(), text_type(), {{"self"}, 1}, capture_screenshot(module_name))
        .method("_do_async_screenshot", {{"self"}, 1}, do_async_screenshot(module_name))
        .slot("copyImageToClipboard", py::make_tuple(text_type()), truth_type(), {{"self", "image_path"}, 2},
              copy_image_to_clipboard())
        .slot("openScreenshotDir", py::tuple(), py::none(), {{"self"}, 1}, open_screenshot_dir())
        .create(qt.QObject);
}

}  // namespace connectors
