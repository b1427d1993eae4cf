#pragma once
// The local files of a drop, as the paths the system knows them by.

#include <string>
#include <vector>

class QMimeData;

// Each local file address of the drop as a path. A file name is bytes: it
// is taken from the address's percent-encoded path, so that one that is
// not UTF-8 keeps its bytes (through a QString they would become U+FFFD
// and name another, missing file). Addresses that are not local files are
// passed over.
std::vector<std::string> LDroppedLocalPaths(const QMimeData* mime);
