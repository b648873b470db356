// UtilsConnector: puts a text on the clipboard.
#include "classes.h"
#include "host.h"

namespace connectors {
namespace {

const char failure_prefix[] = "复制到剪贴板失败: ";

// The text goes over exactly as received: no test, no cut, no conversion.
py::object copy_to_clipboard(const Arguments &a) {
    guarded(failure_prefix, [&] {
        application_clipboard(import_from("PySide2.QtGui", "QGuiApplication")).attr("setText")(a[1]);
    });
    return py::none();
}

}  // namespace

py::object make_utils_connector_class(const QtCore &qt, const std::string &module_name) {
    py::object object_init = qt.QObject.attr("__init__");
    return QtClass(qt, "UtilsConnector", module_name)
        .method("__init__", {{"self", "parent"}, 1},
                [object_init](const Arguments &a) {
                    object_init(a[0], a[1]);
                    return py::none();
                })
        .slot("copyToClipboard", py::make_tuple(text_type()), py::none(), {{"self", "text"}, 2},
              copy_to_clipboard)
        .create(qt.QObject);
}

}  // namespace connectors
