// The parser of DNS MX answers on hostile packets.
#include <cstdint>
#include <vector>

#include "mail/MailExchanger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<LMailExchanger> exchangers;
    LParseMxAnswer(data, size, exchangers);
    return 0;
}
