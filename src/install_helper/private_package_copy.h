// The package as root installs it: copied into a fresh folder that only the
// helper's user can enter, and checked there. Whoever owns the original can
// replace it at any moment; the copy stays as it was checked.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::install_helper {

struct PrivateCopy {
    std::string folder;  // made with mkdtemp, mode 0700
    std::string file;    // <folder>/update.deb, mode 0600
};

// Copies the regular file `source` (a symbolic link in its last component,
// a folder, a FIFO, a device or a file larger than `max_bytes` are refused
// before anything is created) into a new folder in `parent`. Returns 0, or
// an exit code of the contract with `error` saying why; on failure nothing
// is left behind.
int copy_package_privately(const std::string& source, const std::string& parent, std::uint64_t max_bytes,
                           PrivateCopy& copy, std::string& error);

// Removes the copy and its folder; safe on an empty one.
void remove_private_copy(const PrivateCopy& copy);

}  // namespace velmora::install_helper
