/*
 * One process-wide argument list lives in a function-local static, so it exists before first use.
 * LCopyArguments builds a filtered copy, LSetArguments replaces the stored list, and LArguments
 * reads it by reference.
 */
#include "app/Arguments.h"

namespace {
std::vector<std::string>& Stored() {
    static std::vector<std::string> arguments;
    return arguments;
}
}  // namespace

std::vector<std::string> LCopyArguments(int argc, const char* const* argv) {
    std::vector<std::string> copy;
    for (int i = 0; i < argc; ++i) {
        // A null entry ends the copy early, even when argc counts further.
        if (!argv[i]) {
            break;
        }
        std::string word = argv[i];
        if (i == 1 && word.compare(0, 4, "-psn") == 0) {
            continue;
        }
        copy.push_back(std::move(word));
    }
    return copy;
}

const std::vector<std::string>& LArguments() {
    return Stored();
}

void LSetArguments(std::vector<std::string> arguments) {
    Stored() = std::move(arguments);
}
