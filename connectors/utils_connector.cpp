// UtilsConnector: puts a text on the clipboard.
#include "classes.h"
#include "host.h"

namespace connectors {

py::object make_utils_connector_class(const QtCore &qt, const std::string &module_name) {
    py::object object_init = qt.QObject.attr("__init__");
    return QtClass(qt, "UtilsConnector", module_name)
        .method("__init__", {{"self", "parent"}, 1},
                [object_init](const Arguments &a) {
                    object_init(a[0], a[1]);
                    return py::none();
                })
        .slot("copyToClipboard", py::make_tuple(text_type()), py::none(), {{"self", "text"}, 2},
              [](const Arguments &) -> py::object {
                  PyErr_SetString(PyExc_NotImplementedError, "copyToClipboard");
                  throw py::error_already_set();
              })
        .create(qt.QObject);
}

}  // namespace connectors
