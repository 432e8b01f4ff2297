// How the test runtime's log writes bytes (a body it served), and how the
// tests that read the log spell the bytes they expect: lower-case hex.
#pragma once

#include <string>

namespace webview2_test_log {

inline std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace webview2_test_log
