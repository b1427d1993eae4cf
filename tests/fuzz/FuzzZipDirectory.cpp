// The zip central-directory iterator on hostile archives: end record,
// zip64 locator and record, directory entries.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzScratch.h"
#include "archive/ZipTool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LFuzzScratch& scratch = LFuzzScratch::Get();
    if (scratch.Root().empty())
        return 0;
    LZipFileIterator names(scratch.WriteInput(data, size));
    // Every name lies inside the archive.
    size_t total = 0;
    for (const std::string& name : names.Names())
        total += name.size();
    if (total > size)
        std::abort();
    return 0;
}
