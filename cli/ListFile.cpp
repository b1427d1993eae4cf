/*
 * Reads the list file given to "-list" and splits its bytes into entries, keeping each line
 * exactly as it stands. LReadListFile opens and checks the file, then hands the bytes to
 * LSplitListLines. Example: "a\r\n\nb" gives "a", "" and "b", because the CR LF pair ends one
 * line, the lone LF ends an empty line, and the last line is kept without a line end.
 */
#include "cli/ListFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/FileDescriptor.h"

std::vector<std::string> LSplitListLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            line.push_back(c);
            continue;
        }
        // After the move the string's contents are unspecified, so clear() is needed before the
        // next line is collected.
        lines.push_back(std::move(line));
        line.clear();
        // The other line-end character right after this one belongs to the same line end.
        const char partner = c == '\r' ? '\n' : '\r';
        if (i + 1 < bytes.size() && bytes[i + 1] == partner)
            ++i;
    }
    // An empty final piece is dropped, so "a\n" gives just "a".
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

bool LReadListFile(const std::string& path, std::vector<std::string>& lines, std::string* problem) {
    std::string unused;
    std::string& why = problem ? *problem : unused;
    // O_NONBLOCK: opening a pipe would wait for a writer.
    LFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd.IsValid() || fstat(fd.Get(), &st) != 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    // The check uses the descriptor that was opened, so the file judged here is the same file that
    // is read below.
    if (!S_ISREG(st.st_mode)) {
        why = std::string("is ") +
              (S_ISDIR(st.st_mode)    ? "a folder"
               : S_ISFIFO(st.st_mode) ? "a pipe"
               : S_ISSOCK(st.st_mode) ? "a socket"
                                      : "a device") +
              ", not a text file";
        return false;
    }
    // Once the file is known to be regular, blocking reads are wanted again.
    fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried; a read of 0 bytes means end of file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    // A name ends at a zero byte: a line holding one would name another
    // file than the one written.
    if (bytes.find('\0') != std::string::npos) {
        why = "is not a text file (it holds a zero byte)";
        return false;
    }
    lines = LSplitListLines(bytes);
    return true;
}
