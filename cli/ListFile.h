#pragma once
// The list file of "-list": one entry a line. A line ends at a CR or an
// LF; CR LF and LF CR count as one line end, two equal line-end characters
// in a row end two lines (the second one empty). The last line counts
// without a line end unless it is empty. Lines are kept as they stand.

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> LSplitListLines(std::string_view bytes);

// Reads and splits a list file; false when it cannot be read or is not
// a text file, and *problem (when given) says why, to follow the file's
// name ("cannot be read: No such file or directory"). A pipe, socket or
// device is refused without waiting; a file holding a zero byte is refused.
bool LReadListFile(const std::string& path, std::vector<std::string>& lines,
                   std::string* problem = nullptr);
