// copyImageToClipboard.
#include "file_connector.h"
#include "host.h"

namespace connectors {
namespace {

const char copy_image_prefix[] = "复制图片到剪贴板失败: ";

// Whether the path names a regular file or a folder, links followed. Only
// these may reach the image reader: on a FIFO, a pipe or a device it would
// wait for data without end, on the GUI thread and holding the interpreter
// lock. An entry that cannot be examined, a path the file system rejects
// (NUL, too long, not encodable), or any other ordinary error of the test
// counts as missing, so the test raises nothing.
bool names_file_or_folder(const py::str &path) {
    try {
        py::object mode = import_from("os", "stat")(path).attr("st_mode");
        return is_true(import_from("stat", "S_ISREG")(mode)) || is_true(import_from("stat", "S_ISDIR")(mode));
    } catch (py::error_already_set &error) {
        if (!is_ordinary(error)) throw;
        return false;
    }
}

// True once the image is on the clipboard; false on the two silent refusals.
bool copy_image(py::handle image_path) {
    const py::str clean_path = cut_at_query(image_path);
    if (!names_file_or_folder(clean_path)) return false;
    py::object image_class = import_from("PySide2.QtGui", "QImage");
    py::object gui_application = import_from("PySide2.QtGui", "QGuiApplication");
    py::object image = image_class(clean_path);
    if (is_true(image.attr("isNull")())) return false;
    application_clipboard(gui_application).attr("setImage")(image);
    return true;
}

}  // namespace

py::object copy_image_to_clipboard(const Call &call) {
    bool copied = false;
    guarded(copy_image_prefix, [&] { copied = copy_image(call[1]); });
    return py::bool_(copied);
}

}  // namespace connectors
