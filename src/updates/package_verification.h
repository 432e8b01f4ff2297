// Proves that an update package was signed by the configured key (and,
// where the signature names one, for the offered version). Run after the
// download and again before the installation.
#pragma once

#include <string_view>

#include "common/result.h"
#include "updates/update_record.h"

namespace velmora::updates {

// `pubkey_base64` and `signature_base64` hold base64 of the minisign key
// and signature files.
Result<void> verify_package(std::string_view package, std::string_view pubkey_base64,
                            std::string_view signature_base64, std::string_view offered_version,
                            bool require_signed_version);

// The same with everything taken from the update record.
Result<void> verify_package(std::string_view package, const UpdateRecord& record);

}  // namespace velmora::updates
