// What the application layer needs from the compiled-in configuration: the
// embedded asset table it serves and the default window icon.
#pragma once

#include "platform/app.h"

namespace velmora::launcher {

platform::AppSetup embedded_app_setup();

}  // namespace velmora::launcher
