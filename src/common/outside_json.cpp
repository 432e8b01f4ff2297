/*
 * Checks outside JSON in two passes: first a SAX pass whose handler only tracks nesting depth and
 * records syntax errors, then a normal parse that builds the tree only once the first pass has
 * accepted the text. A depth failure is reported before a syntax failure, and an exception thrown
 * in either pass (out of memory, say) becomes a failure result instead of escaping.
 */
#include "common/outside_json.h"

namespace velmora {
namespace {

// Counts open arrays and objects and stops the parse at the first one past
// the limit; everything else is only syntax.
class DepthCheck final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool too_deep = false;
    bool syntax_error = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        syntax_error = true;
        return false;
    }

private:
    bool open() {
        // Returning false stops the SAX parse at once, so the depth never goes past the limit plus
        // one: with a limit of 64, the 65th open fails.
        if (++depth_ > kOutsideJsonNestingLimit) {
            too_deep = true;
            return false;
        }
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
};

}  // namespace

Result<nlohmann::json> parse_outside_json(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail("not JSON: it holds a NUL byte");
    DepthCheck check;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(text, &check, nlohmann::json::input_format_t::json, /*strict=*/true);
    } catch (const std::exception&) {
        return fail("not JSON: out of memory while reading it");
    }
    // Checked first because a parse the handler stopped also comes back false, which would
    // otherwise read as plain bad syntax.
    if (check.too_deep)
        return fail("not usable JSON: arrays and objects nest deeper than " + std::to_string(kOutsideJsonNestingLimit) +
                    " levels");
    if (!parsed || check.syntax_error) return fail("not JSON");
    try {
        nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (document.is_discarded()) return fail("not JSON");
        return document;
    } catch (const std::exception&) {
        return fail("not JSON: out of memory while reading it");
    }
}

}  // namespace velmora
