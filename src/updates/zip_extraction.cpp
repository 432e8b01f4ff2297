/*
 * Unpacks a ZIP archive held in memory into an existing update folder, and refuses any entry whose
 * file, folder or link would land outside that folder. extract_zip resolves the folder to its
 * canonical path once, then walks the entries in archive order. For each one, relative_components
 * splits the name, the Unix type bits and a trailing separator decide whether it is a folder, a
 * link or a file, and stays_within checks its parent on disk, following links through
 * resolve_links. Link targets are checked on paper by check_link_target before the link is made,
 * and every link is checked again on disk after all entries exist. The first failure ends the
 * extraction and leaves whatever was already written.
 */
#include "updates/zip_extraction.h"

#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <zip.h>

#include "common/path_text.h"

namespace velmora::updates {
namespace {

namespace fs = std::filesystem;

// Unix file-type bits as ZIP tools store them in the upper half of the
// external attributes (no platform header needed for two constants).
constexpr std::uint32_t kTypeMask = 0170000;
// These types are read only for entries whose creating system is recorded as Unix.
constexpr std::uint32_t kTypeDirectory = 0040000;
constexpr std::uint32_t kTypeSymlink = 0120000;

// zip_discard closes without writing anything back, which fits an archive opened read-only.
struct ZipCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Splits an archive path into components. Both "/" and "\" separate, since
// either one does on Windows. Fails on absolute paths, drive letters or
// stream names (":"), and components that step upwards; "." and empty
// components are dropped.
Result<std::vector<std::string>> relative_components(std::string_view name) {
    // Examples: "./a//b" gives {"a","b"}; "a/../b" fails at "..", even though it would end up
    // inside the folder.
    if (name.empty()) return fail("an archive entry has an empty name");
    if (name.front() == '/' || name.front() == '\\') return fail("archive entry \"" + std::string(name) + "\" is absolute");
    std::vector<std::string> parts;
    std::string current;
    auto flush = [&]() -> Result<void> {
        if (current == "..") return fail("archive entry \"" + std::string(name) + "\" leaves the update folder");
        if (!current.empty() && current != ".") parts.push_back(current);
        current.clear();
        return {};
    };
    for (char c : name) {
        // A ':' anywhere is refused, which covers drive letters such as "C:" and stream names such
        // as "f:s".
        if (c == '\0' || c == ':') return fail("archive entry \"" + std::string(name) + "\" has a forbidden character");
        if (c == '/' || c == '\\') {
            if (auto r = flush(); !r) return r.error();
        } else {
            current += c;
        }
    }
    if (auto r = flush(); !r) return r.error();
    return parts;
}

// Where `path` really leads: every symbolic link along it is followed,
// whether or not its target exists, so a dangling link cannot hide where it
// points. Fails on link loops.
Result<fs::path> resolve_links(const fs::path& path) {
    // The vector is used as a stack: back() holds the next component to walk, so a link's target
    // components are walked before the rest of the original path.
    std::vector<fs::path> pending;  // components still to walk, last one first
    auto push_front = [&](const fs::path& p) {
        const fs::path relative = p.relative_path();
        std::vector<fs::path> parts(relative.begin(), relative.end());
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
    };
    fs::path current = path.root_path();
    push_front(path);
    int hops = 0;
    while (!pending.empty()) {
        const fs::path part = pending.back();
        pending.pop_back();
        // For a relative path, root_path() is empty, so the walk starts from an empty path and
        // stays relative.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." is applied to the path resolved so far, so after a link it climbs from the
            // link's real target and not from the link's name.
            current = current.parent_path();
            continue;
        }
        const fs::path next = current / part;
        std::error_code ec;
        // A component whose status cannot be read, for example one that does not exist, counts as
        // no link and is kept as plain text.
        if (!fs::is_symlink(fs::symlink_status(next, ec))) {
            current = next;
            continue;
        }
        // The limit counts every link followed during this one resolution, not one chain.
        if (++hops > 40) return fail("too many levels of links at " + path_to_utf8(next));
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) return fail("cannot read the link " + path_to_utf8(next));
        // current does not yet include the link's name, so a relative target continues from the
        // folder holding the link, while an absolute target restarts at its own root.
        if (target.has_root_path()) current = target.root_path();
        push_front(target);
    }
    return current;
}

// True when `path`, with every link along it followed, is `root` or lies
// below it.
bool stays_within(const fs::path& root_canonical, const fs::path& path) {
    auto resolved = resolve_links(path);
    if (!resolved) return false;
    auto r = root_canonical.begin();
    auto p = resolved->begin();
    // Paths are compared component by component, not as strings: with root /tmp/u, /tmp/u/a passes
    // but /tmp/ux/a fails because "ux" differs from "u".
    for (; r != root_canonical.end(); ++r, ++p) {
        if (p == resolved->end() || *r != *p) return false;
    }
    return true;
}

// Resolves a link target against the folder of the link, on paper. A target
// that is absolute or climbs above the update folder is refused.
Result<void> check_link_target(const std::vector<std::string>& link_parts, std::string_view target,
                               std::string_view entry_name) {
    auto outside = [&] {
        return fail("archive entry \"" + std::string(entry_name) + "\" links outside the update folder");
    };
    if (target.empty() || target.front() == '/' || target.front() == '\\') return outside();
    // Resolution starts in the folder holding the link, without the link's own name. For example,
    // with parts {"bin","tool"}, "../lib/x" gives {"lib","x"}, but "../../x" empties the list at
    // the first ".." and fails at the second.
    std::vector<std::string> resolved(link_parts.begin(), link_parts.end() - 1);
    std::string current;
    auto step = [&]() -> bool {
        if (current == "..") {
            if (resolved.empty()) return false;
            resolved.pop_back();
        } else if (!current.empty() && current != ".") {
            resolved.push_back(current);
        }
        current.clear();
        return true;
    };
    for (char c : target) {
        if (c == '\0' || c == ':') return outside();
        if (c == '/' || c == '\\') {
            if (!step()) return outside();
        } else {
            current += c;
        }
    }
    // The text after the last separator is a component too and is resolved here.
    if (!step()) return outside();
    return {};
}

// The whole entry is held in memory; it is used only for link entries, whose data is the link
// target text.
Result<std::string> read_entry(zip_t* za, zip_uint64_t index, std::string_view name) {
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za, index, 0));
    if (!file) return fail("cannot open archive entry \"" + std::string(name) + "\": " + zip_strerror(za));
    std::string data;
    char buffer[64 * 1024];
    while (true) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0) return fail("cannot read archive entry \"" + std::string(name) + "\": " + zip_file_strerror(file.get()));
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

Result<void> write_entry(zip_t* za, zip_uint64_t index, std::string_view name, const fs::path& target) {
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za, index, 0));
    if (!file) return fail("cannot open archive entry \"" + std::string(name) + "\": " + zip_strerror(za));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot create " + path_to_utf8(target));
    std::vector<char> buffer(256 * 1024);
    while (true) {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) return fail("cannot read archive entry \"" + std::string(name) + "\": " + zip_file_strerror(file.get()));
        if (n == 0) break;
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        if (!out) return fail("cannot write " + path_to_utf8(target));
    }
    out.close();
    // close() flushes the last buffered data, so a write failure may first show up here.
    if (!out) return fail("cannot write " + path_to_utf8(target));
    return {};
}

}  // namespace

Result<void> extract_zip(std::string_view archive, const fs::path& folder) {
    std::error_code ec;
    // canonical requires the folder to exist and follows any links in its path, so every
    // comparison below is made against the real location.
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return fail("the update folder is not usable: " + ec.message());

    zip_error_t error;
    zip_error_init(&error);
    // A last argument of 0 means the source does not take ownership of archive's bytes; they must
    // stay valid while za is open.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!source) {
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail("cannot read the archive: " + message);
    }
    std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!za) {
        // When opening fails, the source still belongs to this code; on success za owns it and
        // zip_discard frees it.
        zip_source_free(source);
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail("cannot read the archive: " + message);
    }
    zip_error_fini(&error);

    std::vector<fs::path> links;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // ZIP_FL_ENC_GUESS makes libzip return the name in UTF-8, guessing its original encoding
        // when the archive does not mark it.
        const char* raw_name = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw_name) return fail(std::string("cannot read an archive entry name: ") + zip_strerror(za.get()));
        const std::string_view name(raw_name);
        auto parts = relative_components(name);
        if (!parts) return parts.error();

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attributes);
        // Type bits are used only for entries made on Unix; any other entry is a file unless its
        // name ends in a separator.
        const std::uint32_t type = opsys == ZIP_OPSYS_UNIX ? (attributes >> 16) & kTypeMask : 0;
        // name.back() needs no empty check, because relative_components has already refused empty
        // names.
        const bool is_directory = name.back() == '/' || name.back() == '\\' || type == kTypeDirectory;
        const bool is_link = !is_directory && type == kTypeSymlink;

        if (parts->empty()) {
            if (is_directory) continue;  // "./" and the like: the folder itself
            return fail("archive entry \"" + std::string(name) + "\" names the update folder itself");
        }
        const fs::path target = std::accumulate(parts->begin(), parts->end(), root, [](const fs::path& at, const std::string& part) {
            return at / path_from_utf8(part);
        });
        // The parent is checked before anything is created, so a link left by an earlier entry
        // among the parent folders cannot carry the new entry out.
        if (!stays_within(root, target.parent_path()))
            return fail("archive entry \"" + std::string(name) + "\" leaves the update folder");

        if (is_directory) {
            fs::create_directories(target, ec);
            if (ec) return fail("cannot create " + path_to_utf8(target) + ": " + ec.message());
            // create_directories succeeds on an existing path, which may be a link left by an
            // earlier entry, so the folder itself is checked after it exists.
            if (!stays_within(root, target))
                return fail("archive entry \"" + std::string(name) + "\" leaves the update folder");
            continue;
        }

        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail("cannot create " + path_to_utf8(target.parent_path()) + ": " + ec.message());
        // A later entry of the same name replaces an earlier one; never
        // write through a link an earlier entry left there.
        const auto existing = fs::symlink_status(target, ec);
        // symlink_status looks at the entry itself and not through a link, so a link is removed
        // rather than followed and only a real folder blocks the name.
        if (fs::is_directory(existing)) return fail("archive entry \"" + std::string(name) + "\" clashes with a folder");
        if (fs::exists(existing)) fs::remove(target, ec);

        if (is_link) {
            auto link_target = read_entry(za.get(), index, name);
            if (!link_target) return link_target.error();
            // The target is checked on paper before the link exists.
            if (auto checked = check_link_target(*parts, *link_target, name); !checked) return checked;
            fs::create_symlink(path_from_utf8(*link_target), target, ec);
            if (ec) return fail("cannot create the link " + path_to_utf8(target) + ": " + ec.message());
            // Kept for the final pass, which resolves each link on disk once all entries are in
            // place.
            links.push_back(target);
            continue;
        }
        if (auto written = write_entry(za.get(), index, name, target); !written) return written;
    }

    // Links are checked on paper as they are made; a later link can still
    // bend a path an earlier one relies on, so check where each one ends up.
    for (const auto& link : links) {
        if (!stays_within(root, link))
            return fail("archive link " + path_to_utf8(link) + " points outside the update folder");
    }
    return {};
}

}  // namespace velmora::updates
