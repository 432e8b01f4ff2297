// Named steps of one start, for the start-up timeline. Only a test or
// benchmark copy of the program defines the observer (tests/integration
// links it in); in the shipped program the weak reference stays null, so a
// step costs one comparison and nothing is read or written.
#pragma once

extern "C" {
#if defined(__ELF__)
__attribute__((weak))
#endif
void vl_test_observe_step(const char* name);
}

namespace velmora {

inline void trace_step([[maybe_unused]] const char* name) {
#if defined(__ELF__)
    if (vl_test_observe_step) vl_test_observe_step(name);
#endif
}

}  // namespace velmora
