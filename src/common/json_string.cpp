#include "common/json_string.h"

#include "common/utf8.h"

namespace velmora {

std::string json_string_literal(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // A script with bytes that are not UTF-8 is not run at all by the engine;
    // a replacement character keeps the rest of the text readable.
    const std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (unsigned char c : valid) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace velmora
