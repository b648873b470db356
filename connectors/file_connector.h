// FileConnector's members, each built in the file of its concern.
#pragma once

#include "method.h"

namespace connectors {

py::object capture_screenshot(const Call &call);       // blocking_capture.cpp
py::object do_async_screenshot(const Call &call);      // queued_capture.cpp
py::object copy_image_to_clipboard(const Call &call);  // image_clipboard.cpp
py::object open_screenshot_dir(const Call &call);      // open_folder.cpp

}  // namespace connectors
