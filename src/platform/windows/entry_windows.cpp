// The Windows entry point: a Unicode GUI program. The portable entry is
// compiled as velmora_main; its arguments come from GetCommandLineW.
#include <windows.h>

#include <vector>

#include "platform/paths.h"

int velmora_main(int argc, char** argv);

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const auto& args = velmora::platform::command_line();
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return velmora_main(static_cast<int>(args.size()), argv.data());
}
