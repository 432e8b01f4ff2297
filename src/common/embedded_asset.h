// A file compiled into the program (the start page), as the configuration
// lists it and the window layer serves it. The bytes live for the whole run.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

struct EmbeddedAsset {
    const unsigned char* data;
    std::size_t size;
    std::string_view mime_type;
};

}  // namespace velmora
