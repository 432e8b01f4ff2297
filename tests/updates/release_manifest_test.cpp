/*
 * Tests parse_release_manifest and parse_rfc3339 against tables of JSON documents and timestamps.
 * A manifest takes one of two forms: a platforms object of complete per-platform entries, or a
 * top-level url and signature. Each table row names either the version the document reads as or a
 * fragment of its rejection message. A further test reads back the optional fields of one document
 * of each form. The timestamp table checks the seconds, nanoseconds and offset minutes of each
 * accepted text.
 */
#include "updates/release_manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora::updates {
namespace {

using nlohmann::json;

// Two complete platform entries reused by many rows; the extra size member on the second shows
// that other members are accepted.
constexpr const char* kEntries = R"({"windows-x86_64": {"url": "https://e.example/w.exe", "signature": "sw"},
                                     "linux-x86_64": {"url": "https://e.example/l.AppImage", "signature": "sl", "size": 3}})";

// One row per document: either the version it reads as, or a part of the
// reason it is rejected.
TEST(ReleaseManifest, Table) {
    struct Case { std::string document; const char* version; const char* reason; };
    // Rows splice this valid platforms part into their documents, so each rejection comes from the
    // members around it.
    const std::string platforms = std::string(R"("platforms": )") + kEntries;
    // Leading lowercase v letters are dropped, even two as in vv1.2.3-rc.1+b.7. An uppercase V, a
    // leading space or a two-part version is rejected. version and name may not both appear. A
    // null optional member counts as absent, but a null version is rejected.
    const Case cases[] = {
        // Version and its alias.
        {R"({"version": "1.2.3", )" + platforms + "}", "1.2.3", nullptr},
        {R"({"name": "1.2.3", )" + platforms + "}", "1.2.3", nullptr},
        {R"({"version": "v1.2.3", )" + platforms + "}", "1.2.3", nullptr},
        {R"({"version": "vv1.2.3-rc.1+b.7", )" + platforms + "}", "1.2.3-rc.1+b.7", nullptr},
        {R"({"version": "V1.2.3", )" + platforms + "}", nullptr, "semantic version"},
        {R"({"version": "1.2", )" + platforms + "}", nullptr, "semantic version"},
        {R"({"version": " 1.2.3", )" + platforms + "}", nullptr, "semantic version"},
        {R"({"version": "1.2.3", "name": "1.2.3", )" + platforms + "}", nullptr, "both"},
        {R"({)" + platforms + "}", nullptr, "no \"version\""},
        {R"({"version": 1, )" + platforms + "}", nullptr, "must be a string"},
        {R"({"version": null, )" + platforms + "}", nullptr, "must be a string"},
        // Optional members; null counts as absent.
        {R"({"version": "1.2.3", "notes": null, "pub_date": null, "url": null, "signature": null, )" + platforms + "}",
         "1.2.3", nullptr},
        {R"({"version": "1.2.3", "notes": 5, )" + platforms + "}", nullptr, "\"notes\" must be a string"},
        {R"({"version": "1.2.3", "pub_date": "2024-01-02", )" + platforms + "}", nullptr, "RFC 3339"},
        {R"({"version": "1.2.3", "pub_date": "2024-01-02 10:00:00Z", )" + platforms + "}", nullptr, "RFC 3339"},
        {R"({"version": "1.2.3", "pub_date": 1700000000, )" + platforms + "}", nullptr, "\"pub_date\" must be a string"},
        // Static form: every entry complete, a top-level url that is present must parse.
        {R"({"version": "1.2.3", "url": "::", )" + platforms + "}", nullptr, "is not a URL"},
        {R"({"version": "1.2.3", "platforms": {"x": {"url": "https://e.example/x"}}})", nullptr, "has no \"signature\""},
        {R"({"version": "1.2.3", "platforms": {"x": {"signature": "s"}}})", nullptr, "has no \"url\""},
        {R"({"version": "1.2.3", "platforms": {"x": {"url": "nope", "signature": "s"}}})", nullptr, "is not a URL"},
        {R"({"version": "1.2.3", "platforms": {"x": {"url": 1, "signature": "s"}}})", nullptr, "must be a string"},
        {R"({"version": "1.2.3", "platforms": {"x": []}})", nullptr, "must be an object"},
        {R"({"version": "1.2.3", "platforms": []})", nullptr, "\"platforms\" must be an object"},
        {R"({"version": "1.2.3", "platforms": {}})", "1.2.3", nullptr},
        // Dynamic form.
        {R"({"version": "1.2.3", "url": "https://e.example/a.exe", "signature": "s"})", "1.2.3", nullptr},
        {R"({"version": "1.2.3", "url": "https://e.example/a.exe", "signature": "s", "platforms": null})", "1.2.3",
         nullptr},
        {R"({"version": "1.2.3", "url": "https://e.example/a.exe"})", nullptr, "\"signature\""},
        {R"({"version": "1.2.3", "signature": "s"})", nullptr, "\"url\""},
        {R"({"version": "1.2.3", "url": "https://e.example/a.exe", "signature": 4})", nullptr, "must be a string"},
        {R"({"version": "1.2.3", "url": "a.exe", "signature": "s"})", nullptr, "is not a URL"},
        // Not an object at all.
        {R"([{"version": "1.2.3"}])", nullptr, "not a JSON object"},
        {R"("1.2.3")", nullptr, "not a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // json::parse throws on malformed text, so every row holds well-formed JSON and only the
        // manifest rules are under test.
        auto manifest = parse_release_manifest(json::parse(c.document));
        if (c.version) {
            ASSERT_TRUE(manifest.ok()) << manifest.message();
            EXPECT_EQ(manifest->version.to_string(), c.version);
        } else {
            ASSERT_FALSE(manifest.ok());
            EXPECT_NE(manifest.message().find(c.reason), std::string::npos) << manifest.message();
        }
    }
}

TEST(ReleaseManifest, FieldsOfTheTwoForms) {
    // This static-form document also carries a top-level url and an unknown extra member, both
    // accepted. Its notes keep their leading spaces and newline untrimmed.
    auto s = parse_release_manifest(json::parse(std::string(R"({"version": "1.3.0", "notes": "  Fixes\n",
        "pub_date": "2024-05-01T12:30:00.5+02:00", "extra": true, "url": "https://e.example/top", "platforms": )") +
                                                 kEntries + "}"));
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(s->notes, "  Fixes\n");
    ASSERT_TRUE(s->pub_date);
    // 2024-05-01 starts at 1714521600, which is 121 days after 1704067200 (2024-01-01). 12:30 at
    // +02:00 is 10:30 UTC, adding 37800 for 1714559400.
    EXPECT_EQ(s->pub_date->unix_seconds, 1714559400);
    EXPECT_EQ(s->pub_date->nanoseconds, 500000000u);
    ASSERT_TRUE(s->platforms);
    EXPECT_EQ(s->platforms->size(), 2u);
    EXPECT_EQ(s->platforms->at("linux-x86_64").url, "https://e.example/l.AppImage");
    EXPECT_EQ(s->platforms->at("linux-x86_64").signature, "sl");

    // The dynamic form keeps url and signature at top level, and the name alias drops its v to
    // read 2.0.0.
    auto d = parse_release_manifest(json::parse(R"({"name": "v2.0.0", "url": "https://e.example/a.exe", "signature": "s"})"));
    ASSERT_TRUE(d.ok()) << d.message();
    EXPECT_FALSE(d->platforms);
    EXPECT_FALSE(d->notes);
    EXPECT_FALSE(d->pub_date);
    EXPECT_EQ(d->url, "https://e.example/a.exe");
    EXPECT_EQ(d->signature, "s");
}

TEST(Rfc3339, Table) {
    struct Case { const char* text; bool ok; std::int64_t seconds; std::uint32_t nanos; std::int32_t offset; };
    // The offset is subtracted: 00:00 at -05:30 on 2000-03-01 gives 951868800 + 19800 = 951888600.
    // A leap second at 23:59:60 is held at 1483228799 with 999999999 nanoseconds. Fraction digits
    // past nine are dropped, and lowercase t and z are accepted.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", true, 0, 0, 0},
        {"2024-02-29T23:59:59z", true, 1709251199, 0, 0},
        {"2024-02-29t23:59:59-00:00", true, 1709251199, 0, 0},
        {"2000-03-01T00:00:00+01:00", true, 951865200, 0, 60},
        {"2000-03-01T00:00:00-05:30", true, 951888600, 0, -330},
        {"2016-12-31T23:59:60Z", true, 1483228799, 999999999, 0},
        {"2024-01-01T00:00:00.123456789123Z", true, 1704067200, 123456789, 0},
        {"2024-01-01T00:00:00.1Z", true, 1704067200, 100000000, 0},
        {"1969-12-31T23:59:59Z", true, -1, 0, 0},
        {"2024-01-02", false, 0, 0, 0},
        {"2024-01-02T10:00:00", false, 0, 0, 0},
        {"2024-01-02 10:00:00Z", false, 0, 0, 0},
        {"2023-02-29T00:00:00Z", false, 0, 0, 0},
        {"1900-02-29T00:00:00Z", false, 0, 0, 0},
        {"2024-13-01T00:00:00Z", false, 0, 0, 0},
        {"2024-00-01T00:00:00Z", false, 0, 0, 0},
        {"2024-04-31T00:00:00Z", false, 0, 0, 0},
        {"2024-01-01T24:00:00Z", false, 0, 0, 0},
        {"2024-01-01T10:60:00Z", false, 0, 0, 0},
        {"2024-01-01T10:30:60Z", false, 0, 0, 0},
        {"2024-01-01T00:00:00.Z", false, 0, 0, 0},
        {"2024-01-01T00:00:00+0100", false, 0, 0, 0},
        {"2024-01-01T00:00:00+24:00", false, 0, 0, 0},
        {"2024-01-01T00:00:00+01:60", false, 0, 0, 0},
        {"2024-01-01T00:00:00Z ", false, 0, 0, 0},
        {"2024-1-01T00:00:00Z", false, 0, 0, 0},
        {"+2024-01-01T00:00:00Z", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    // Rejected rows include February 29 in 2023 and in 1900, an offset without a colon, a
    // one-digit month, a trailing space, a leading sign, and a dot with no digits.
    for (const Case& c : cases) {
        auto t = parse_rfc3339(c.text);
        // ASSERT stops at the first row whose acceptance differs; the field checks run only on
        // accepted rows.
        ASSERT_EQ(t.ok(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(t->unix_seconds, c.seconds) << c.text;
        EXPECT_EQ(t->nanoseconds, c.nanos) << c.text;
        EXPECT_EQ(t->offset_minutes, c.offset) << c.text;
    }
}

}  // namespace
}  // namespace velmora::updates
