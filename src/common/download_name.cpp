#include "common/download_name.h"

namespace velmora {

std::string safe_download_name(std::string_view suggested) {
    if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested) {
        const auto u = static_cast<unsigned char>(c);
        const bool forbidden = u < 0x20 || u == 0x7f || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
        name += forbidden ? '_' : c;
    }
    auto first = name.find_first_not_of(" .");
    if (first == std::string::npos) return "download";
    auto last = name.find_last_not_of(' ');
    return name.substr(first, last - first + 1);
}

std::string numbered_download_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const std::string number = " (" + std::to_string(n) + ")";
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
    return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

}  // namespace velmora
