// An independent JSON reader for fuzz oracles, written from the grammar of
// RFC 8259 rather than with the JSON library the program uses, so a target
// never judges the program's reading by the same parser. It checks that a
// whole text is one JSON value and, when that value is an object, keeps the
// top-level members: for each name, the last occurrence (a repeated name
// replaces the earlier one), as its raw spelling and, for a string, the
// decoded UTF-8 value. A leading UTF-8 byte order mark is ignored, as
// RFC 8259 (section 8.1) lets a parser do. Input must be well-formed UTF-8.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::fuzz {

struct JsonMember {
    std::string spelling;               // the value's text as written
    std::optional<std::string> string;  // decoded, when the value is a string
};

struct JsonReading {
    bool valid = false;      // one JSON value and nothing else but white space
    bool is_object = false;  // and that value is an object
    int nesting = 0;         // the most arrays and objects inside one another
    std::map<std::string, JsonMember> members;
};

class JsonOracle {
public:
    static JsonReading read(std::string_view text) {
        JsonOracle r(text);
        JsonReading out;
        if (r.text_.substr(0, 3) == "\xEF\xBB\xBF") r.at_ = 3;
        r.skip_space();
        out.is_object = r.peek() == '{';
        if (!r.value(out.is_object ? &out.members : nullptr)) return {};
        r.skip_space();
        if (r.at_ != r.text_.size()) return {};
        out.valid = true;
        out.nesting = r.deepest_;
        return out;
    }

private:
    explicit JsonOracle(std::string_view text) : text_(text) {}

    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool done() const { return at_ >= text_.size(); }

    void skip_space() {
        while (!done() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
    }

    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // A value; an object's members go to `members` when given.
    bool value(std::map<std::string, JsonMember>* members) {
        if (++depth_ > 10000) return false;
        bool ok = false;
        const bool container = peek() == '{' || peek() == '[';
        if (container && ++containers_ > deepest_) deepest_ = containers_;
        switch (peek()) {
            case '{': ok = object(members); break;
            case '[': ok = array(); break;
            case '"': ok = string(nullptr); break;
            case 't': ok = literal("true"); break;
            case 'f': ok = literal("false"); break;
            case 'n': ok = literal("null"); break;
            default: ok = number(); break;
        }
        --depth_;
        if (container) --containers_;
        return ok;
    }

    bool object(std::map<std::string, JsonMember>* members) {
        ++at_;  // '{'
        skip_space();
        if (peek() == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_space();
            std::string name;
            if (peek() != '"' || !string(&name)) return false;
            skip_space();
            if (peek() != ':') return false;
            ++at_;
            skip_space();
            const std::size_t start = at_;
            const bool is_string = peek() == '"';
            std::string decoded;
            if (is_string ? !string(&decoded) : !value(nullptr)) return false;
            if (members) {
                JsonMember m{std::string(text_.substr(start, at_ - start)), std::nullopt};
                if (is_string) m.string = std::move(decoded);
                (*members)[name] = std::move(m);
            }
            skip_space();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() != '}') return false;
            ++at_;
            return true;
        }
    }

    bool array() {
        ++at_;  // '['
        skip_space();
        if (peek() == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_space();
            if (!value(nullptr)) return false;
            skip_space();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() != ']') return false;
            ++at_;
            return true;
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, within the range of
    // a double: the grammar has no bound, but a reader may set one (RFC 8259,
    // section 6), and ours refuses what would overflow it.
    bool number() {
        const std::size_t start = at_;
        if (!number_grammar()) return false;
        const std::string token(text_.substr(start, at_ - start));
        return std::isfinite(std::strtod(token.c_str(), nullptr));
    }

    bool number_grammar() {
        if (peek() == '-') ++at_;
        if (peek() == '0') {
            ++at_;
        } else if (is_digit(peek())) {
            while (is_digit(peek())) ++at_;
        } else {
            return false;
        }
        if (peek() == '.') {
            ++at_;
            if (!is_digit(peek())) return false;
            while (is_digit(peek())) ++at_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (!is_digit(peek())) return false;
            while (is_digit(peek())) ++at_;
        }
        return true;
    }

    std::optional<std::uint32_t> hex4() {
        if (text_.size() - at_ < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return std::nullopt;
        }
        return v;
    }

    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // A string; decoded into `out` when given. An escaped surrogate must be
    // a high one followed by an escaped low one.
    bool string(std::string* out) {
        ++at_;  // '"'
        std::string decoded;
        for (;;) {
            if (done()) return false;
            const char c = text_[at_++];
            if (c == '"') break;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                decoded += c;
                continue;
            }
            if (done()) return false;
            switch (text_[at_++]) {
                case '"': decoded += '"'; break;
                case '\\': decoded += '\\'; break;
                case '/': decoded += '/'; break;
                case 'b': decoded += '\b'; break;
                case 'f': decoded += '\f'; break;
                case 'n': decoded += '\n'; break;
                case 'r': decoded += '\r'; break;
                case 't': decoded += '\t'; break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit) return false;
                    std::uint32_t cp = *unit;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (text_.substr(at_, 2) != "\\u") return false;
                        at_ += 2;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    append_utf8(decoded, cp);
                    break;
                }
                default: return false;
            }
        }
        if (out) *out = std::move(decoded);
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    int depth_ = 0;
    int containers_ = 0;
    int deepest_ = 0;
};

}  // namespace velmora::fuzz
