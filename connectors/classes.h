// The four classes of the module, each made by its own file.
#pragma once

#include "qt_class.h"

namespace connectors {

py::object make_ocr_worker_class(const QtCore &qt, py::handle module);
py::object make_ocr_connector_class(const QtCore &qt, py::handle module, py::object worker_class);
py::object make_file_connector_class(const QtCore &qt, py::handle module);
py::object make_utils_connector_class(const QtCore &qt, py::handle module);

// Tells the connector of `worker`, from the worker's thread, that its run
// ends without an outcome (ocr_connector.cpp).
void report_no_outcome(py::handle worker);

}  // namespace connectors
