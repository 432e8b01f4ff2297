// This build's inputs, in a file of their own: a copy of the program built
// with other inputs (the update tests' builds) compiles this file again with
// its own build_facts.h and links it ahead of the library's.
#include "config/app_config.h"
#include "config/build_facts.h"

namespace velmora::config {

BuildInputs default_build_inputs() {
    return {build_facts::kVersionText, build_facts::kUpdaterPubkey, build_facts::kUpdaterEndpoint,
            build_facts::kUpdaterJsonOverride};
}

}  // namespace velmora::config
