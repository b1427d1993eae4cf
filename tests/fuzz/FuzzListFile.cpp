// The list-file parser: every split is lossless apart from the line ends.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/ListFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    size_t kept = 0;
    for (const std::string& line : LSplitListLines(bytes)) {
        if (line.find_first_of("\r\n") != std::string::npos)
            std::abort();
        kept += line.size();
    }
    size_t content = 0;
    for (char c : bytes)
        content += c != '\r' && c != '\n';
    if (kept != content)
        std::abort();
    return 0;
}
