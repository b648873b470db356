// captureScreenshot: the blocking capture.
#include "file_connector.h"
#include "host.h"

namespace connectors {

Body capture_screenshot(const std::string &module_name) {
    (void)module_name;
    return [](const Arguments &) -> py::object {
        PyErr_SetString(PyExc_NotImplementedError, "captureScreenshot");
        throw py::error_already_set();
    };
}

}  // namespace connectors
