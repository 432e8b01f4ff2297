// Builds real ZIP archives at test time with libzip's writer, which stores
// entry names and Unix link attributes exactly as given, including the
// hostile ones an extractor must refuse.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <zip.h>

#include "test_files.h"

namespace velmora::updates::test {

struct ZipEntry {
    enum Type { File, Folder, Link } type;
    std::string name;
    std::string data;  // file contents, or the link target
};

inline std::string make_zip(const fs::path& scratch, const std::vector<ZipEntry>& entries) {
    static int counter = 0;
    const fs::path archive = scratch / ("archive-" + std::to_string(counter++) + ".zip");
    int error = 0;
    zip_t* za = zip_open(archive.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) throw std::runtime_error("zip_open failed");
    for (const auto& e : entries) {
        zip_int64_t index;
        std::uint32_t mode;
        if (e.type == ZipEntry::Folder) {
            index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
            mode = 0040755;
        } else {
            zip_source_t* source = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            index = source ? zip_file_add(za, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
            if (index < 0 && source) zip_source_free(source);
            mode = e.type == ZipEntry::Link ? 0120777 : 0100644;
        }
        if (index < 0 || zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                          mode << 16) != 0) {
            std::string message = zip_strerror(za);
            zip_discard(za);
            throw std::runtime_error("cannot add " + e.name + ": " + message);
        }
    }
    if (zip_close(za) != 0) {
        std::string message = zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error("zip_close failed: " + message);
    }
    // libzip writes nothing for an archive without entries; an empty
    // archive is just its end record.
    if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
    return read_file(archive);
}

}  // namespace velmora::updates::test
