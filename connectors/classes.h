// The four classes of the module, each made by its own file.
#pragma once

#include "qt_class.h"

#include <string>

namespace connectors {

py::object make_ocr_worker_class(const QtCore &qt, const std::string &module_name);
py::object make_ocr_connector_class(const QtCore &qt, const std::string &module_name, py::object worker_class);
py::object make_file_connector_class(const QtCore &qt, const std::string &module_name);
py::object make_utils_connector_class(const QtCore &qt, const std::string &module_name);

}  // namespace connectors
