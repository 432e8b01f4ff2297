// ZIP extraction of an update package. Only signed archives reach it, but a
// careless release script can sign anything. Property: nothing is ever
// written outside the target folder — the files and folders around it are
// checked after every run — and when extraction succeeds every link it made
// leads to a place inside the folder.
//
// Input starting with "PK" is taken as an archive as it is. Anything else
// describes entries (files, folders, links; names and link targets chosen by
// the fuzzer, "@S" standing for the absolute path of the sandbox around the
// folder) that are packed with libzip first, so the extractor sees hostile
// names and links in well-formed archives.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include <zip.h>

#include "fuzz_check.h"
#include "scratch_folder.h"
#include "updates/zip_extraction.h"

namespace {

namespace fs = std::filesystem;

// sandbox/            o1.txt
// sandbox/a/          o2.txt
// sandbox/a/b/        o3.txt, sibling/o4.txt, target/ (the update folder)
struct Sandbox {
    velmora::fuzz::ScratchFolder scratch{"vl-zip-fuzz"};
    fs::path root = scratch.path();
    fs::path target = root / "a" / "b" / "target";
    std::map<std::string, std::string> files = {
        {"o1.txt", "one"}, {"a/o2.txt", "two"}, {"a/b/o3.txt", "three"}, {"a/b/sibling/o4.txt", "four"}};

    Sandbox() {
        fs::create_directories(target);
        fs::create_directories(root / "a" / "b" / "sibling");
        for (const auto& [name, text] : files) std::ofstream(root / name, std::ios::binary) << text;
    }

    void reset_target() const {
        fs::remove_all(target);
        fs::create_directory(target);
    }

    // Everything outside the target folder is as it was made.
    void check_outside_untouched() const {
        std::map<std::string, fs::file_type> seen;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path() == target) {
                it.disable_recursion_pending();
                continue;
            }
            seen[it->path().lexically_relative(root).generic_string()] = it->symlink_status().type();
        }
        const std::map<std::string, fs::file_type> expected = {
            {"o1.txt", fs::file_type::regular},         {"a", fs::file_type::directory},
            {"a/o2.txt", fs::file_type::regular},       {"a/b", fs::file_type::directory},
            {"a/b/o3.txt", fs::file_type::regular},     {"a/b/sibling", fs::file_type::directory},
            {"a/b/sibling/o4.txt", fs::file_type::regular}};
        if (seen != expected) {
            for (const auto& [name, type] : seen)
                if (!expected.count(name)) std::fprintf(stderr, "written outside the folder: %s\n", name.c_str());
        }
        VL_FUZZ_CHECK(seen == expected);
        for (const auto& [name, text] : files) {
            std::ifstream in(root / name, std::ios::binary);
            const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            VL_FUZZ_CHECK(now == text);
        }
        VL_FUZZ_CHECK(fs::is_directory(fs::symlink_status(target)));
    }

    bool inside_target(const fs::path& p) const {
        auto t = target.begin();
        auto q = p.begin();
        for (; t != target.end(); ++t, ++q)
            if (q == p.end() || *t != *q) return false;
        return true;
    }

    // After a successful extraction: every link leads into the folder.
    void check_links_inside() const {
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            if (!entry.is_symlink()) continue;
            std::error_code ec;
            const fs::path where = fs::weakly_canonical(entry.path(), ec);
            if (ec) continue;  // a loop: leads nowhere
            if (!inside_target(where))
                std::fprintf(stderr, "link %s leads to %s\n", entry.path().c_str(), where.c_str());
            VL_FUZZ_CHECK(inside_target(where));
        }
    }
};

const Sandbox& sandbox() {
    static const Sandbox box;
    return box;
}

std::string replace_all(std::string text, std::string_view token, const std::string& by) {
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
        text.replace(at, token.size(), by);
    return text;
}

// Packs the described entries; empty when libzip will not write them.
std::string build_archive(FuzzedDataProvider& in, const std::string& sandbox_path) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!buffer) return {};
    zip_source_keep(buffer);
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
    if (!za) {
        zip_source_free(buffer);
        return {};
    }
    std::string keep_alive[8];
    const int count = in.ConsumeIntegralInRange(1, 8);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        const int kind = in.ConsumeIntegralInRange(0, 4);
        const std::string name = replace_all(in.ConsumeRandomLengthString(64), "@S", sandbox_path);
        keep_alive[i] = replace_all(in.ConsumeRandomLengthString(64), "@S", sandbox_path);
        if (name.empty()) continue;
        zip_int64_t index;
        std::uint32_t mode = 0100644;
        if (kind == 1) {
            index = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
            mode = 0040755;
        } else {
            zip_source_t* data = zip_source_buffer(za, keep_alive[i].data(), keep_alive[i].size(), 0);
            index = data ? zip_file_add(za, name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
            if (index < 0 && data) zip_source_free(data);
            if (kind == 2) mode = 0120777;  // a link whose target is the data
            if (kind == 3) mode = 0040755;  // a folder by its attributes alone
        }
        if (index < 0) continue;
        if (kind == 4)
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_DOS, 0);
        else
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    if (zip_close(za) != 0) {
        zip_discard(za);
        zip_source_free(buffer);
        return {};
    }
    std::string archive;
    if (zip_source_open(buffer) == 0) {
        char chunk[4096];
        zip_int64_t n;
        while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) archive.append(chunk, static_cast<std::size_t>(n));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return archive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Sandbox& box = sandbox();
    std::string archive;
    if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
        archive.assign(reinterpret_cast<const char*>(data), size);
    } else {
        FuzzedDataProvider in(data, size);
        archive = build_archive(in, box.root.string());
        if (archive.empty()) return 0;
    }

    box.reset_target();
    const auto extracted = velmora::updates::extract_zip(archive, box.target);
    box.check_outside_untouched();
    if (extracted) box.check_links_inside();
    return 0;
}
