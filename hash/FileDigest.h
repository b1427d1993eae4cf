#pragma once
// Digests of files. Every result is a lower-case hexadecimal text; the
// output is cleared first, and a file that cannot be opened or read gives
// an empty text. The versions with an interface ask IsToStop() before
// every 1024-byte block (the SHA-1 and Tiger ones once more after the
// last) and give up on a stop, leaving the text empty.

#include <string>

#include "task/ProcessInterface.h"

using LFileDigestFunction = void (*)(LProcessInterface& process, const char* path,
                                     std::string& out);

void LMD5FileCreateDigestProcess(LProcessInterface& process, const char* path, std::string& out);
void LSHA1FileCreateDigestProcess(LProcessInterface& process, const char* path, std::string& out);
void LTigerFileCreateDigestProcess(LProcessInterface& process, const char* path, std::string& out);

std::string LMD5FileCreateDigest(const char* path);
std::string LSHA1FileCreateDigest(const char* path);
std::string LTigerFileCreateDigest(const char* path);
