#pragma once
// Path helpers. Paths are unbounded strings; only '/' separates (a '\'
// is an ordinary character in a name).

#include <string>
#include <string_view>

// Up to (not including) the last '/'; "/" for a file directly under
// the root; "" when there is no separator.
std::string LPathFolderPart(std::string_view path);
// The same as a view into path (or of a static "/").
std::string_view LPathFolderView(std::string_view path);
// After the last '/' (the whole path when there is none).
std::string LPathFileName(std::string_view path);
// From the last '.' after the last separator, including the dot; "" when
// there is none or when that '.' begins the name.
std::string LPathExtension(std::string_view path);
// Replaces the extension (as above) by newExtension (given with its dot);
// a path without one gets newExtension appended.
std::string LPathReplaceExtension(std::string_view path, std::string_view newExtension);
// One '/' between folder and name unless folder is empty or already ends
// with '/'.
std::string LPathJoin(std::string_view folder, std::string_view name);
// A relative path taken from the working folder (not otherwise changed);
// an absolute one, and one whose folder cannot be had, as it is.
std::string LPathAbsolute(const std::string& path);
// A path for a message with little room: when longer than room bytes, its
// beginning and its end with "..." between, the two parts together room
// bytes and cut between UTF-8 characters (the start and the end tell most
// about where a file is). Unchanged when it fits or room is below 2.
std::string LPathShortened(const std::string& path, size_t room);
// Accessible, or resolvable to a file-system object (a dangling link counts).
bool LPathExists(const std::string& path);
bool LPathIsFolder(const std::string& path);        // follows links
bool LPathIsSymbolicLink(const std::string& path);  // does not follow
// Case-insensitive ASCII comparison, as used for command words and extensions.
bool LEqualsIgnoreCase(std::string_view a, std::string_view b);
std::string LToLower(std::string_view text);
