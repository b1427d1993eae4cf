/*
 * Builds the plain-text message that travels in an encrypted e-mail, keeps the comma-separated
 * recipient history, checks the attachment list for entries already present, and writes the
 * message to a temporary file. LEmailMessageFile owns a temporary folder and the file inside it.
 * Create first removes any earlier pair, and Remove or the destructor deletes the whole folder.
 */
#include "mail/flow/EmailMessage.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <string>

#include "util/FileDescriptor.h"
#include "util/Folder.h"
#include "util/Path.h"
#include "util/TempFile.h"

namespace {

// The name a recipient sees for an attachment; a folder given with a
// trailing '/' still has its own name (a '\\' is part of a name).
std::string AttachmentName(std::string path) {
    // Trailing slashes are dropped but a lone "/" is kept, so "/home/docs/" gives the file name of
    // "/home/docs".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return LPathFileName(path);
}

bool StartsWithIgnoreCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           LEqualsIgnoreCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

}  // namespace

std::string LEmailMessageText(const std::string& from, const std::string& to,
                              const std::string& subject, const std::string& body,
                              const std::vector<std::string>& attachments) {
    std::string text;
    text.reserve(body.size() + 256);
    text += '\xFF';
    text += "From:" + from + "\r\n";
    text += "To:" + to + "\r\n";
    text += "Subject:" + subject + "\r\n\r\n";
    text += body + "\r\n\r\n";
    if (!attachments.empty()) {
        text += "Attached files:\r\n";
        for (const std::string& path : attachments)
            text += AttachmentName(path) + "\r\n";
    }
    return text;
}

std::vector<std::string> LEmailHistorySplit(const std::string& stored) {
    std::vector<std::string> items;
    size_t begin = 0;
    // The <= lets a final empty segment be visited. For example, "a,,b," yields "a" and "b": the
    // empty segments are skipped, and begin ends at size plus one.
    while (begin <= stored.size()) {
        size_t end = stored.find(',', begin);
        if (end == std::string::npos)
            end = stored.size();
        if (end > begin)
            items.push_back(stored.substr(begin, end - begin));
        begin = end + 1;
    }
    return items;
}

std::string LEmailHistoryJoin(const std::string& to, const std::vector<std::string>& menu) {
    constexpr size_t kStoreLimit = 259;
    // to goes in first even when it alone is longer than the limit; only later items are checked
    // against it.
    std::string history = to;
    for (const std::string& item : menu) {
        // Only an exact, case-sensitive match with to is dropped.
        if (item == to)
            continue;
        // Each item costs its length plus a comma. A 250-character history takes an 8-character
        // item (259 in all) but not a 9-character one, and the loop stops there, dropping every
        // later item.
        if (history.size() + 1 + item.size() > kStoreLimit)
            break;
        history += ',' + item;
    }
    return history;
}

bool LEmailAttachmentListed(const std::vector<std::string>& rows, const std::string& path) {
    for (const std::string& row : rows) {
        if (LEqualsIgnoreCase(row, path))
            return true;
        // Only rows that are folders on disk at this moment can contain path.
        if (row.empty() || !LPathIsFolder(row))
            continue;
        // The trailing slash stops "/a/b" from counting "/a/bc" as inside it. The size check also
        // rules out a path equal to the folder with its slash.
        const std::string folder = row.back() == '/' ? row : row + "/";
        if (path.size() > folder.size() && StartsWithIgnoreCase(path, folder))
            return true;
    }
    return false;
}

LEmailMessageFile::LEmailMessageFile() = default;

LEmailMessageFile::~LEmailMessageFile() {
    Remove();
}

void LEmailMessageFile::Remove() {
    if (!folder_.empty())
        LDeleteTree(folder_);
    folder_.clear();
    path_.clear();
}

bool LEmailMessageFile::Create(const std::string& text,
                               const std::vector<std::string>& attachments) {
    Remove();
    std::string folder = LMakeTempFolder();
    if (folder.empty())
        return false;
    std::set<std::string> taken;
    // Names are derived the way AttachmentName derives them, so the message file never shares a
    // name with an attachment.
    for (std::string attachment : attachments) {
        while (attachment.size() > 1 && attachment.back() == '/')
            attachment.pop_back();
        taken.insert(LPathFileName(attachment));
    }
    std::string name = kEmailMessageFileName;
    // For example, with attachments named message0.txt and message1.txt, the file becomes
    // message2.txt.
    for (int n = 1; taken.count(name); ++n)
        name = "message" + std::to_string(n) + ".txt";
    const std::string path = LPathJoin(folder, name);
    bool written = false;
    {
        LFileDescriptor fd(
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.IsValid()) {
            size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = write(fd.Get(), text.data() + done, text.size() - done);
                // An interrupted write is retried. A zero or failed write ends the loop early, and
                // written stays false.
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            // A failed close counts as a failure, since close can report a write error not seen
            // before.
            written = done == text.size() && fd.Close();
        }
    }
    if (!written) {
        // The whole new folder is removed, and the object stays empty after the earlier Remove.
        LDeleteTree(folder);
        return false;
    }
    folder_ = std::move(folder);
    path_ = path;
    return true;
}
