// The XML reader of the shared settings file, and the writer on whatever
// tree it built (the text written must read back without a problem).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LXMLElement document;
    LXMLParseText(document, std::string(reinterpret_cast<const char*>(data), size));
    const std::string written = LXMLDocumentText(document);
    LXMLElement again;
    LXMLParseText(again, written);
    LXMLElementFindChild(document, "Settings");
    return 0;
}
