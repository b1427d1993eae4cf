// Base64 decoding of hostile text; whatever decodes must encode back to a
// text that decodes to the same bytes, and every byte string round-trips.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "util/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<unsigned char> decoded;
    if (LBase64Decode(text, decoded)) {
        std::vector<unsigned char> again;
        if (!LBase64Decode(LBase64Encode(decoded.data(), decoded.size()), again) ||
            again != decoded)
            std::abort();
    }
    std::vector<unsigned char> round;
    for (bool lines : {true, false}) {
        if (!LBase64Decode(LBase64Encode(data, size, lines), round) ||
            round != std::vector<unsigned char>(data, data + size))
            std::abort();
    }
    return 0;
}
