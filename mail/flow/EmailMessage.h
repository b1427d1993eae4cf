#pragma once
// The encrypted e-mail's real content: the message text file that travels
// inside the container, the recipients' history and the attachment list
// rule of the Encrypt E-mail dialog.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The name of the message file inside the container, as the recipient sees it.
inline constexpr const char* kEmailMessageFileName = "message0.txt";
// Longest body the dialog and the command line take.
inline constexpr std::size_t kMaxEmailBodyBytes = 1024 * 1024;
// Longest From, To and Subject texts.
inline constexpr std::size_t kMaxEmailFieldLength = 259;

// The message text: 0xFF, "From:", "To:" and "Subject:" lines, an empty
// line, the body and an empty line, then, with attachments, "Attached
// files:" and one line per file name. Lines end with CR LF.
std::string LEmailMessageText(const std::string& from, const std::string& to,
                              const std::string& subject, const std::string& body,
                              const std::vector<std::string>& attachments);

// The recipients' history (Settings/LastEmails): its comma-separated items.
std::vector<std::string> LEmailHistorySplit(const std::string& stored);
// The history after sending to `to`: to first, then every other item of
// the menu in its order. Oldest items that would not fit the store's 259
// characters are left out whole rather than cut.
std::string LEmailHistoryJoin(const std::string& to, const std::vector<std::string>& menu);

// True when the attachment list already holds path: a row equal to it
// (without regard to case), or a folder row that it lies inside.
bool LEmailAttachmentListed(const std::vector<std::string>& rows, const std::string& path);

// The message text written to "message0.txt" in a private temporary folder
// (mode 0700, the file 0600); folder and file are removed by Remove() and
// by the destructor.
class LEmailMessageFile {
public:
    LEmailMessageFile();
    ~LEmailMessageFile();
    LEmailMessageFile(const LEmailMessageFile&) = delete;
    LEmailMessageFile& operator=(const LEmailMessageFile&) = delete;

    // Replaces any earlier file; false (and nothing left behind) when the
    // folder or the file cannot be made or written. Named "message0.txt",
    // or the next free number when an attachment has that name (both go
    // into one container, side by side).
    bool Create(const std::string& text, const std::vector<std::string>& attachments = {});
    void Remove();
    bool Exists() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};
