#pragma once
// Joins archives that the zip tool made, each from its own share of one
// list of names, into the archive a single run over the whole list makes:
// the members of each archive in turn, then their directory entries with
// the members' offsets moved, then one end record. The bytes are those of
// the single run, so the split is invisible in the result.

#include <string>
#include <vector>

// Writes the joined archive to `output` (created, not replaced). False,
// with nothing usable at output, when an archive is not of the plain form
// the zip tool writes for a new archive (no comment, one disk, no 64-bit
// records) or the joined one would need 64-bit records; the caller then
// makes the archive in one run.
bool LZipJoin(const std::vector<std::string>& parts, const std::string& output);
