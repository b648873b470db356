// UtilsConnector: puts a text on the clipboard.
#include "classes.h"
#include "host.h"

namespace connectors {
namespace {

const char failure_prefix[] = "复制到剪贴板失败: ";

// The text goes over exactly as received: no test, no cut, no conversion.
py::object copy_to_clipboard(const Call &call) {
    guarded(failure_prefix, [&] {
        const Names &name = names();
        call_method(application_clipboard(import_from(name.qt_gui, name.gui_application)), name.set_text, call[1]);
    });
    return py::none();
}

// Captured: QObject.__init__.
py::object init(const Call &call) {
    call.captured(0)(call[0], call[1]);
    return py::none();
}

}  // namespace

py::object make_utils_connector_class(const QtCore &qt, py::handle module) {
    return QtClass(qt, "UtilsConnector", module)
        .method("__init__", {{"self", "parent"}, 1}, init, py::make_tuple(qt.QObject.attr("__init__")))
        .slot("copyToClipboard", py::make_tuple(text_type()), py::none(), {{"self", "text"}, 2}, copy_to_clipboard)
        .create(qt.QObject);
}

}  // namespace connectors
