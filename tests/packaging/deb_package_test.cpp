// The Debian package as the shipped build makes it, taken apart from the
// outside: its files, control fields, desktop entry and icons, and lintian.
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "packaging_support.h"

namespace {

using namespace vl_packaging;

// Stem shared by the desktop entry, metainfo, icon and polkit action file names the tests look
// for, and the value the Icon key and the metainfo id must equal.
const std::string kId = "com.tarrowind.velmora";

// Reads the whole file in binary mode so PNG and gzip bytes arrive unchanged; a file that cannot
// be opened gives an empty string, which the size and equality checks then report.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the default package once for the whole suite and extracts it, so every test reads the
// same package instead of rebuilding it.
class DebPackage : public ::testing::Test {
protected:
    // A failed build fails inside build_package and leaves no package behind; the extraction is
    // then skipped and SetUp reports the missing package in each test.
    static void SetUpTestSuite() {
        std::random_device rd;
        // Two random_device draws make the folder name unlikely to collide with another run using
        // the same temporary directory.
        root_ = fs::temp_directory_path() / ("vl-deb-" + std::to_string(rd()) + std::to_string(rd()));
        deb_ = root_ / "velmora.deb";
        build_package(default_package_args(), deb_);
        // Unpacks the data archive into root_/tree, the folder tree() returns and the file checks
        // read from.
        if (fs::exists(deb_)) run("dpkg-deb -x " + shell_quoted(deb_.string()) + " " + shell_quoted((root_ / "tree").string()));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the tear-down.
        fs::remove_all(root_, ec);
    }
    // Stops each test at once with one message rather than a cascade of failures about missing
    // files.
    void SetUp() override { ASSERT_TRUE(fs::exists(deb_)) << "the package was not built"; }

    // Asks dpkg-deb for one control field; trailing newlines are stripped so callers compare
    // against plain strings, and a failed query is reported in whichever test is running.
    static std::string field(const std::string& name) {
        auto r = run("dpkg-deb -f " + shell_quoted(deb_.string()) + " " + name);
        EXPECT_EQ(r.status, 0) << r.output;
        while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
        return r.output;
    }
    static fs::path tree() { return root_ / "tree"; }

    // Static so the suite-level set-up and every test share the one folder and package path.
    static inline fs::path root_, deb_;
};

// Every entry must be owned by root/root with fixed permissions, and the regular files must match
// the expected set exactly, so an extra or a missing file fails.
TEST_F(DebPackage, ShipsTheInstalledLayoutAndNothingElse) {
    // "perms owner/group size date time ./path"
    const auto listing = run("dpkg-deb -c " + shell_quoted(deb_.string()));
    ASSERT_EQ(listing.status, 0) << listing.output;
    std::set<std::string> files, dirs;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string perms, owner, size, date, time, path;
        // Owner and group come as one token, "root/root", so six reads cover the columns up to the
        // path.
        f >> perms >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << line;
        // Directories must be 0755; they are only collected, and only the resource folder is
        // required among them.
        if (perms[0] == 'd') {
            EXPECT_EQ(perms, "drwxr-xr-x") << line;
            dirs.insert(path);
        } else {
            // Only the program and the update helper may be executable; every other file must be
            // 0644.
            const bool program = path == "./usr/bin/velmora" || path == "./usr/libexec/velmora/velmora-install-update";
            EXPECT_EQ(perms, program ? "-rwxr-xr-x" : "-rw-r--r--") << line;
            files.insert(path);
        }
    }
    const std::set<std::string> expected{
        "./usr/bin/velmora",
        "./usr/libexec/velmora/velmora-install-update",
        "./usr/share/polkit-1/actions/" + kId + ".install-update.policy",
        "./usr/share/applications/" + kId + ".desktop",
        "./usr/share/metainfo/" + kId + ".metainfo.xml",
        "./usr/share/icons/hicolor/32x32/apps/" + kId + ".png",
        "./usr/share/icons/hicolor/128x128/apps/" + kId + ".png",
        "./usr/share/icons/hicolor/256x256/apps/" + kId + ".png",
        "./usr/share/man/man1/velmora.1.gz",
        "./usr/share/doc/velmora/changelog.gz",
        "./usr/share/doc/velmora/copyright",
        "./usr/share/lintian/overrides/velmora",
    };
    // Set equality: archive order does not matter, but any file not listed here does.
    EXPECT_EQ(files, expected);
    // The resource folder that the installed program derives from bin/.
    EXPECT_TRUE(dirs.count("./usr/lib/velmora/")) << listing.output;
}

TEST_F(DebPackage, ControlFieldsNameTheProgramItsVersionAndWhatItNeeds) {
    EXPECT_EQ(field("Package"), "velmora");
    // VL_PROJECT_VERSION is a string macro given to the test by the build.
    EXPECT_EQ(field("Version"), VL_PROJECT_VERSION);
    EXPECT_EQ(field("Architecture"), "amd64");
    EXPECT_EQ(field("Recommends"), "nodejs");
    EXPECT_FALSE(field("Maintainer").empty());
    EXPECT_FALSE(field("Description").empty());
    // Computed from the binary's shared libraries, not written by hand;
    // libcurl, opened at run time, with the version built against.
    const std::string depends = field("Depends");
    // The " (>=" suffix requires a versioned dependency for each library, not just its name.
    for (const char* lib : {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsodium23", "libcurl4", "libzip4"})
        EXPECT_NE(depends.find(std::string(lib) + " (>="), std::string::npos) << lib << " in " << depends;
    // In the default build Node.js is only recommended, and no sanitizer runtime may reach the
    // dependencies.
    EXPECT_EQ(depends.find("nodejs"), std::string::npos) << depends;
    EXPECT_EQ(depends.find("libasan"), std::string::npos) << depends;
}

TEST_F(DebPackage, DesktopEntryIsValidAndStartsTheProgramFromPath) {
    const fs::path desktop = tree() / "usr/share/applications" / (kId + ".desktop");
    const auto validate = run("desktop-file-validate " + shell_quoted(desktop.string()));
    EXPECT_EQ(validate.status, 0) << validate.output;
    // Empty output means not even hints were printed, which a zero status alone would allow.
    EXPECT_EQ(validate.output, "") << "hints or warnings";
    // The group header and blank lines have no '=' and are skipped; a key seen twice keeps its
    // last value.
    std::map<std::string, std::string> keys;
    std::istringstream lines(read_file(desktop));
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Velmora");
    // %u: a velmora: link the desktop hands over, as the one argument.
    EXPECT_EQ(keys["Exec"], "velmora %u");
    EXPECT_EQ(keys["MimeType"], "x-scheme-handler/velmora;");
    EXPECT_EQ(keys["Icon"], kId);  // the name of the hicolor icons
    // The class GTK gives the window of a program named velmora; the
    // install test reads it from the running window.
    EXPECT_EQ(keys["StartupWMClass"], "Velmora");
    // operator[] yields an empty string for a missing key, so an absent Categories line fails here
    // too.
    EXPECT_FALSE(keys["Categories"].empty());
}

TEST_F(DebPackage, SoftwareCentreEntryIsValidAndNamesThisRelease) {
    const fs::path metainfo = tree() / "usr/share/metainfo" / (kId + ".metainfo.xml");
    // Offline: the screenshot and home page are published with the release.
    // --strict fails on errors, warnings and infos; the pedantic hints are
    // listed, and none is wanted either.
    const auto validate =
        run("appstreamcli validate --no-net --strict --pedantic --explain " + shell_quoted(metainfo.string()));
    EXPECT_EQ(validate.status, 0) << validate.output;
    EXPECT_FALSE(std::regex_search(validate.output, std::regex("(^|\n)[EWIP]: "))) << validate.output;

    const std::string xml = read_file(metainfo);
    // The text of the first element that opens with `open_tag`.
    auto element = [&](const std::string& open_tag, const std::string& name) {
        const auto at = xml.find(open_tag);
        if (at == std::string::npos) return std::string();
        const auto end = xml.find("</" + name + ">", at);
        return end == std::string::npos ? std::string() : xml.substr(at + open_tag.size(), end - at - open_tag.size());
    };
    EXPECT_EQ(element("<id>", "id"), kId);
    EXPECT_EQ(element("<launchable type=\"desktop-id\">", "launchable"), kId + ".desktop");
    // The launchable must name a desktop file the package really ships.
    EXPECT_TRUE(fs::is_regular_file(tree() / "usr/share/applications" / (kId + ".desktop")));
    EXPECT_EQ(element("<name>", "name"), "Velmora");
    EXPECT_NE(xml.find("<content_rating type=\"oars-1.1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<screenshot type=\"default\">"), std::string::npos) << xml;

    // The release is the changelog's: its version and the day of its entry.
    const auto changelog_day = run("zcat " + shell_quoted((tree() / "usr/share/doc/velmora/changelog.gz").string()) +
                                   " | sed -n 's/^ -- .*  //p' | head -n1 | xargs -I{} date -u -d {} +%F");
    ASSERT_EQ(changelog_day.status, 0) << changelog_day.output;
    // Adjacent literals join with the version macro before the std::string is built; last_line
    // drops anything printed before the date.
    const std::string release = "<release version=\"" VL_PROJECT_VERSION "\" date=\"" + last_line(changelog_day.output) + "\"";
    EXPECT_NE(xml.find(release), std::string::npos) << release << " in " << xml;
}

TEST_F(DebPackage, IconsAreTheCommittedPicturesAtTheirSizes) {
    for (int size : {32, 128, 256}) {
        const std::string n = std::to_string(size);
        const std::string png = read_file(tree() / ("usr/share/icons/hicolor/" + n + "x" + n + "/apps") / (kId + ".png"));
        // 24 bytes reach the end of the height field read at offset 20.
        ASSERT_GT(png.size(), 24u) << n;
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << n;
        // Reads a big-endian 32-bit value, casting each byte to unsigned char first so bytes of
        // 0x80 and above are not sign-extended; bytes 00 00 01 00 give 256.
        auto be32 = [&](std::size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
        };
        // After the 8-byte signature and 4-byte chunk length, the first chunk's type sits at
        // offset 12 and must be IHDR, whose width and height follow at 16 and 20.
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(be32(16), static_cast<unsigned>(size)) << "width";
        EXPECT_EQ(be32(20), static_cast<unsigned>(size)) << "height";
        // Byte-for-byte equal to the icon in the source tree, so the build must copy it, not
        // re-encode or rescale it.
        EXPECT_EQ(png, read_file(fs::path(VL_SOURCE_DIR) / "icons" / (n + "x" + n + ".png"))) << n;
    }
}

// pkexec shows the action's message and runs the helper under it only by
// the path the annotation names, which must be where the package puts it.
TEST_F(DebPackage, PolkitActionNamesTheInstalledHelperAndAsksForAnAdministrator) {
    const fs::path policy = tree() / "usr/share/polkit-1/actions" / (kId + ".install-update.policy");
    // minidom.parse raises on malformed XML, which makes python3 exit non-zero.
    const auto parsed = run("python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' " +
                            shell_quoted(policy.string()));
    EXPECT_EQ(parsed.status, 0) << "not well-formed XML\n" << parsed.output;
    const std::string xml = read_file(policy);
    EXPECT_NE(xml.find("<action id=\"" + kId + ".install-update\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<message>Authentication is required to install the Velmora update</message>"),
              std::string::npos) << xml;
    const std::string helper = "/usr/libexec/velmora/velmora-install-update";
    EXPECT_NE(xml.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + helper + "</annotate>"),
              std::string::npos) << xml;
    // substr(1) drops the leading '/', since joining an absolute path to tree() would replace
    // tree() instead of appending to it.
    EXPECT_TRUE(fs::is_regular_file(tree() / helper.substr(1))) << helper;
    // Any, inactive and active sessions alike must ask for an administrator.
    for (const char* setting : {"allow_any", "allow_inactive", "allow_active"})
        EXPECT_NE(xml.find(std::string("<") + setting + ">auth_admin</" + setting + ">"), std::string::npos) << setting;
}

// lintian --pedantic on `deb`: no tag but the overrides (a stale override
// is itself a tag, unused-override), and at least `overrides` overridden
// findings (one override may cover several).
void expect_lintian_clean(const fs::path& deb, std::size_t overrides) {
    // --show-overrides prints overridden findings as "O: " lines, counted apart from real tags.
    const auto r = run("lintian --pedantic --display-info --show-overrides " + shell_quoted(deb.string()));
    std::istringstream lines(r.output);
    std::vector<std::string> tags, overridden;
    for (std::string line; std::getline(lines, line);) {
        // A tag line is a severity letter then ':'; O is not among the letters, so overridden
        // findings never count as tags.
        if (line.size() > 2 && line[1] == ':' && std::string("EWIPX").find(line[0]) != std::string::npos)
            tags.push_back(line);
        if (line.rfind("O: ", 0) == 0) overridden.push_back(line);
    }
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(tags.empty()) << r.output;
    // At least, not exactly, because one override may silence several findings.
    EXPECT_GE(overridden.size(), overrides) << r.output;
}

// Three overridden findings is the least this package is expected to produce.
TEST_F(DebPackage, LintianFindsNothingBeyondTheJustifiedOverrides) { expect_lintian_clean(deb_, 3); }

TEST_F(DebPackage, DocumentationIsCompressedWithoutTimeStamps) {
    for (const char* doc : {"usr/share/man/man1/velmora.1.gz", "usr/share/doc/velmora/changelog.gz"}) {
        const std::string gz = read_file(tree() / doc);
        // Ten bytes is the fixed gzip header, so the time-stamp bytes can be read.
        ASSERT_GT(gz.size(), 10u) << doc;
        EXPECT_EQ(gz.substr(0, 2), "\x1f\x8b") << doc;
        // Bytes 4 to 7 of the gzip header hold the modification time; all zero means none was
        // stored, so rebuilding gives identical bytes.
        EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << doc << ": gzip time stamp";
    }
    const auto changelog = run("zcat " + shell_quoted((tree() / "usr/share/doc/velmora/changelog.gz").string()));
    // The newest entry must open the changelog and name this version.
    EXPECT_EQ(changelog.output.rfind("velmora (" VL_PROJECT_VERSION ") ", 0), 0u) << changelog.output;
}

// A package built to run as installed: the server folder in the resource
// folder, where the installed program finds it, and Debian's Node.js as a
// dependency.
class DebPackageWithServer : public ::testing::Test {
protected:
    // Like DebPackage but with the server folder bundled; only the listing and control fields are
    // examined, so nothing is extracted.
    static void SetUpTestSuite() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("vl-deb-server-" + std::to_string(rd()) + std::to_string(rd()));
        deb_ = root_ / "velmora.deb";
        auto args = default_package_args();
        // Appended after the default arguments, which carry an empty value for the same option.
        args.push_back("-DVL_BUNDLE_SERVER_DIR=" + (fs::path(VL_SOURCE_DIR) / "examples/velmora").string());
        build_package(args, deb_);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void SetUp() override { ASSERT_TRUE(fs::exists(deb_)) << "the package was not built"; }

    static inline fs::path root_, deb_;
};

TEST_F(DebPackageWithServer, ShipsTheServerFolderAndDependsOnNodejs) {
    const auto listing = run("dpkg-deb -c " + shell_quoted(deb_.string()));
    ASSERT_EQ(listing.status, 0) << listing.output;
    // The leading space and trailing newline tie the match to a whole path column of the listing.
    EXPECT_NE(listing.output.find(" ./usr/lib/velmora/velmora/server.js\n"), std::string::npos) << listing.output;
    // With more than one field asked, dpkg-deb prints each present field as "Name: value", so a
    // field name shows only when that field exists.
    const auto depends = run("dpkg-deb -f " + shell_quoted(deb_.string()) + " Depends Recommends");
    // ", nodejs" means Node.js appears in Depends after at least one library.
    EXPECT_NE(depends.output.find(", nodejs"), std::string::npos) << depends.output;
    // No Recommends line: Node.js is required here rather than recommended.
    EXPECT_EQ(depends.output.find("Recommends"), std::string::npos) << depends.output;
    expect_lintian_clean(deb_, 3);
}

}  // namespace
