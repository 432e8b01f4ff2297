// The packaging icons in icons/: the .ico that becomes the executable's icon
// resource, the .icns, the loose PNGs, and the window icon compiled in.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "config/app_config.h"

namespace {

// Reads icons/<name> from the source tree as raw bytes; a missing file gives an empty string,
// which the size assertions then report.
std::string read_file(const std::string& name) {
    std::ifstream in(std::string(VL_SOURCE_DIR) + "/icons/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The casts to uint8_t stop a negative char from sign-extending into the high bits.
std::uint32_t le16(const std::string& d, std::size_t at) {
    return std::uint8_t(d[at]) | std::uint8_t(d[at + 1]) << 8;
}
// Combines two 16-bit halves with the low half first, as ICO stores its 32-bit fields.
std::uint32_t le32(const std::string& d, std::size_t at) { return le16(d, at) | le16(d, at + 2) << 16; }
std::uint32_t be32(const std::string& d, std::size_t at) {
    return std::uint32_t(std::uint8_t(d[at])) << 24 | std::uint8_t(d[at + 1]) << 16 | std::uint8_t(d[at + 2]) << 8 |
           std::uint8_t(d[at + 3]);
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Checks that `png` is a PNG whose IHDR says size x size, 8-bit RGBA.
void expect_rgba_png(const std::string& png, std::uint32_t size, const std::string& what) {
    SCOPED_TRACE(what);
    // 33 bytes is the 8-byte signature plus the whole IHDR chunk: 4 length, 4 type, 13 data and 4
    // CRC bytes.
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), kPngSignature);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), size);
    EXPECT_EQ(be32(png, 20), size);
    EXPECT_EQ(std::uint8_t(png[24]), 8) << "bit depth";
    EXPECT_EQ(std::uint8_t(png[25]), 6) << "colour type RGBA, i.e. 32 bits per pixel";
}

TEST(Icons, IcoHoldsSixPngImagesOf32Bits) {
    const std::string ico = read_file("icon.ico");
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(le16(ico, 0), 0u);
    // The 6-byte header holds a reserved zero, the type and the image count, in that order.
    EXPECT_EQ(le16(ico, 2), 1u) << "type 1 = icon";
    ASSERT_EQ(le16(ico, 4), 6u);
    // Six 16-byte directory entries follow the header, so the directory ends at byte 102, where
    // the first image must start.
    ASSERT_GE(ico.size(), 6u + 6 * 16);

    const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
    std::size_t expected_offset = 6 + 6 * 16;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const std::size_t e = 6 + 16 * i;
        EXPECT_EQ(std::uint8_t(ico[e]), sizes[i] % 256) << "width (256 is stored as 0)";
        EXPECT_EQ(std::uint8_t(ico[e + 1]), sizes[i] % 256) << "height";
        EXPECT_EQ(std::uint8_t(ico[e + 2]), 0) << "no palette";
        EXPECT_EQ(le16(ico, e + 4), 1u) << "planes";
        EXPECT_EQ(le16(ico, e + 6), 32u) << "bits per pixel";
        const std::uint32_t length = le32(ico, e + 8), offset = le32(ico, e + 12);
        // Each image must start where the previous one ended; for example, if the 16-pixel PNG is
        // 500 bytes long, the 24-pixel PNG starts at 602.
        EXPECT_EQ(offset, expected_offset) << "images follow the directory back to back";
        // Widening to size_t stops offset + length from wrapping in 32 bits, which would let an
        // out-of-range image pass the bounds check.
        ASSERT_LE(std::size_t(offset) + length, ico.size());
        expect_rgba_png(ico.substr(offset, length), sizes[i], "ico image");
        expected_offset = offset + length;
    }
    EXPECT_EQ(expected_offset, ico.size()) << "nothing after the last image";
}

TEST(Icons, IcnsHoldsPngEntriesCoveringTheFile) {
    const std::string icns = read_file("icon.icns");
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    // ICNS stores its lengths big-endian, and the header's length counts the 8-byte header itself.
    ASSERT_EQ(be32(icns, 4), icns.size()) << "the header's length is the file's";

    std::map<std::string, std::uint32_t> expected = {
        {"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}};
    std::map<std::string, std::uint32_t> seen;
    std::size_t at = 8;
    // Each entry is a 4-byte type and a 4-byte length that includes those 8 bytes, so its PNG is
    // the length - 8 bytes starting at at + 8.
    while (at + 8 <= icns.size()) {
        const std::string type = icns.substr(at, 4);
        const std::uint32_t length = be32(icns, at + 4);
        // A length below 8 could not cover the entry's own header, and a length of 0 would never
        // advance `at`.
        ASSERT_GE(length, 8u) << type;
        ASSERT_LE(at + length, icns.size()) << type;
        auto it = expected.find(type);
        ASSERT_NE(it, expected.end()) << "unexpected entry " << type;
        expect_rgba_png(icns.substr(at + 8, length - 8), it->second, "icns " + type);
        // A repeated type only overwrites its entry here, so the comparison with expected below
        // checks that the five types are present, not how many times each appears.
        seen[type] = it->second;
        at += length;
    }
    // A trailing fragment shorter than 8 bytes ends the loop with `at` below the size, and this
    // check catches it.
    EXPECT_EQ(at, icns.size()) << "entries tile the file exactly";
    EXPECT_EQ(seen, expected);
}

TEST(Icons, LoosePngsHaveTheirNamedSizes) {
    expect_rgba_png(read_file("32x32.png"), 32, "32x32.png");
    expect_rgba_png(read_file("128x128.png"), 128, "128x128.png");
    expect_rgba_png(read_file("256x256.png"), 256, "256x256.png");
}

TEST(Icons, WindowIconIsThe256PixelPng) {
    const std::string_view compiled = velmora::config::window_icon_png();
    // The compiled-in window icon must equal the loose 256-pixel file byte for byte.
    EXPECT_EQ(std::string(compiled), read_file("256x256.png"));
}

}  // namespace
