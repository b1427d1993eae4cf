#pragma once
// Digests of files. Every result is a lower-case hexadecimal text; the
// output is cleared first, and a file that cannot be opened or read gives
// an empty text. The versions with an interface ask IsToStop() before
// every 1024-byte block (the SHA-1 and Tiger ones once more after the
// last), and every 100 ms while a pipe waits for data, and give up on a
// stop, leaving the text empty. They return 0, the errno value of the
// failed opening or reading, or ECANCELED after a stop.

#include <string>

#include "task/ProcessInterface.h"

using LFileDigestFunction = int (*)(LProcessInterface& process, const char* path, std::string& out);

int LMD5FileCreateDigestProcess(LProcessInterface& process, const char* path, std::string& out);
int LSHA1FileCreateDigestProcess(LProcessInterface& process, const char* path, std::string& out);
int LTigerFileCreateDigestProcess(LProcessInterface& process, const char* path, std::string& out);

std::string LMD5FileCreateDigest(const char* path);
std::string LSHA1FileCreateDigest(const char* path);
std::string LTigerFileCreateDigest(const char* path);
