// Asks the process layer to end the trees the program must never end: its
// own, and the system's (ids 0 and 4). Run as a process of its own, so a
// fault ends the probe, not the test: exit code 0 means it survived them all.
//   kill_tree_probe
#include <windows.h>

#include <chrono>

#include "platform/process.h"

int main() {
    using namespace velmora::platform;
    kill_process_tree(current_process_id());
    kill_process_tree(current_process_id(), std::chrono::system_clock::now());
    kill_process_tree(0);
    kill_process_tree(4);
    return 0;
}
