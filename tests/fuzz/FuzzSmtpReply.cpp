// The SMTP reply reader on hostile server output: replies are read one
// after the other from the same buffer, as from one connection.
#include <cstdint>
#include <cstdlib>

#include "mail/SmtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t offset = 0;
    while (offset < size) {
        LSmtpReply reply;
        bool complete = false;
        const size_t used = LParseSmtpReply(text + offset, size - offset, reply, complete);
        if (used > size - offset)
            std::abort();
        if (!complete || used == 0)
            break;
        offset += used;
    }
    return 0;
}
