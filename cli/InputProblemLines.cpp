/*
 * Lists every input an encryption left out on standard error, one name and reason per line.
 */
#include "cli/InputProblemLines.h"

#include <cstdio>
#include <string>

#include "container/format/ContainerReader.h"
#include "util/TerminalProgressLine.h"

void LPutInputProblemLines(const std::vector<LCryptInputProblem>& problems) {
    bool shortened = false;
    // Builds the reply text only to learn whether it was cut short.
    LCryptInputProblemsText(problems, &shortened);
    if (!shortened)
        return;
    for (const LCryptInputProblem& problem : problems)
        LPutTextLine(stderr, LOneLine(problem.name) + " (" + problem.reason + ")");
}
