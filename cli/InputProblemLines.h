#pragma once
// The inputs an encryption left out, one per line on standard error, for
// a reply that had room for the first few names only.

#include <vector>

#include "container/CryptJob.h"

// Names every problem input on a line of its own when the reply text made
// of them is shortened; prints nothing otherwise.
void LPutInputProblemLines(const std::vector<LCryptInputProblem>& problems);
