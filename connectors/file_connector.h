// FileConnector's members, each built in the file of its concern.
#pragma once

#include "method.h"

#include <string>

namespace connectors {

Body capture_screenshot(const std::string &module_name);    // blocking_capture.cpp
Body do_async_screenshot(const std::string &module_name);   // queued_capture.cpp
Body copy_image_to_clipboard();                             // image_clipboard.cpp
Body open_screenshot_dir(const std::string &module_name);   // open_folder.cpp

}  // namespace connectors
