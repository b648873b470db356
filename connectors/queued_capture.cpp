// _do_async_screenshot: the queued capture.
#include "file_connector.h"
#include "host.h"

namespace connectors {

Body do_async_screenshot(const std::string &module_name) {
    (void)module_name;
    return [](const Arguments &) -> py::object {
        PyErr_SetString(PyExc_NotImplementedError, "_do_async_screenshot");
        throw py::error_already_set();
    };
}

}  // namespace connectors
