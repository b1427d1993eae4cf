#pragma once
// scrypt (N = 2^logN, r = 8, p = 1) that asks whether to stop while it
// works: a hostile file may ask for seconds of work and gigabytes of
// memory, and the person waiting must be able to end that.

#include <functional>
#include <string_view>
#include <vector>

#include "container/age/AgeCrypto.h"

namespace zefage {

enum class ScryptOutcome { kDone, kStopped, kFailed };

// Asks stop every few thousand steps. kFailed: the memory could not be had
// or the library failed.
ScryptOutcome StoppableScrypt(std::string_view password, const std::vector<unsigned char>& salt,
                              int logN, const std::function<bool()>& stop, Key32& out);

}  // namespace zefage
