// Open files handed to child processes, and folder creation, with failures
// reported as the system's error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora::platform {

// The system's message for an error code followed by " (os error N)".
std::string system_error_text(int code);

// An open file owned by this value; closed when it goes away.
class OsFile {
public:
    OsFile() = default;
    explicit OsFile(std::intptr_t native) : native_(native) {}
    OsFile(OsFile&& other) noexcept : native_(other.release()) {}
    OsFile& operator=(OsFile&& other) noexcept;
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;
    ~OsFile();

    bool valid() const { return native_ != kInvalid; }
    std::intptr_t native() const { return native_; }
    std::intptr_t release() {
        auto n = native_;
        native_ = kInvalid;
        return n;
    }

    static constexpr std::intptr_t kInvalid = -1;

private:
    std::intptr_t native_ = kInvalid;
};

// Opens a file for appending, creating it if missing; never truncates. On
// Linux the file is for this user alone: created 0600, and an existing file
// of this user's that others could read is tightened to 0600.
Result<OsFile> open_for_append(const std::filesystem::path& file);

// A second handle of the same open file (shared offset and append mode).
Result<OsFile> duplicate_file(const OsFile& file);

// Creates the folder and every missing parent.
Result<void> create_folders(const std::filesystem::path& folder);

// The program's data folder, made with every missing parent. On Linux it is
// this user's alone: made 0700, and an existing one that others could read
// or enter is tightened to 0700 (a link in its place is not followed, and a
// folder of another account fails). On Windows it inherits the profile's
// private access list.
Result<void> prepare_data_folder(const std::filesystem::path& folder);

// When the file was last written, on the wall clock and as precisely as the
// file system keeps it (comparable with process_start_time); nullopt when
// it cannot be read.
std::optional<std::chrono::system_clock::time_point> file_write_time(const std::filesystem::path& file);
// Creates one new folder that only this user (and, on Windows, the system
// and Administrators) can open, private from the moment it exists: Linux
// mode 0700, Windows a protected access list. Yields false, creating
// nothing, when the name is already taken by anything (a link included).
Result<bool> create_private_folder(const std::filesystem::path& folder);

// Removes `folder` and everything in it. Links inside (on Windows also
// junctions) are removed, never followed. What is already gone, or goes
// meanwhile because another process removes it, counts as removed (on
// Windows an entry held by such a process is tried again a few times within
// half a second); the first entry that cannot be removed ends it with that
// entry and the system's error. Unlike std::filesystem::remove_all of MinGW's libstdc++ 12, which
// loops for ever on an entry that vanishes between listing and removal (or
// on a name such as "x." that the Windows path rules cannot reach).
Result<void> remove_folder_tree(const std::filesystem::path& folder);

// Creates `file`, which must not exist yet, readable and writable by this
// user only, and writes `bytes` into it. A name already taken fails: a file
// or link planted there is never opened.
Result<void> write_new_file(const std::filesystem::path& file, std::string_view bytes);

// Replaces `file` (or creates it) with one holding `bytes`, in one step: a
// reader, or the next start after a crash, finds the old content or the new,
// never a part. The new file is readable and writable by this user only
// (Linux mode 0600). Written beside it first, under a name of its own.
Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace velmora::platform
