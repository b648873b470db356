// copyImageToClipboard and openScreenshotDir.
#include "file_connector.h"
#include "host.h"

namespace connectors {

Body copy_image_to_clipboard() {
    return [](const Arguments &) -> py::object {
        PyErr_SetString(PyExc_NotImplementedError, "copyImageToClipboard");
        throw py::error_already_set();
    };
}

Body open_screenshot_dir() {
    return [](const Arguments &) -> py::object {
        PyErr_SetString(PyExc_NotImplementedError, "openScreenshotDir");
        throw py::error_already_set();
    };
}

}  // namespace connectors
