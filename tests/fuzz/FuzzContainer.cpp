// The container reader on hostile bytes: the header, the password check,
// folder and file records, link targets and payload lengths. The seeds are
// containers made with the password "fuzz", so mutations reach the records.
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "container/format/ContainerReader.h"
#include "task/WorkerPool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LFuzzScratch& scratch = LFuzzScratch::Get();
    if (scratch.Root().empty())
        return 0;
    static LWorkerPool pool(1);
    const std::string input = scratch.WriteInput(data, size);
    const std::string output = scratch.Root() + "/out";

    LCryptCheckPassword(input, "fuzz");
    LContainerReadOptions options;
    options.password = "fuzz";
    options.outputFolder = output;
    options.overwriteAll = true;
    options.pool = &pool;
    LProcessInterfaceSilent silent;
    LContainerRead(input, options, silent);
    scratch.Clear(output);
    return 0;
}
