/*
 * Reads XML text into a tree of LXMLElement nodes and writes such trees back as tab-indented text.
 * The reader walks the text one character at a time: LXMLParseContent collects text and child
 * elements, ParseTag reads a tag's attributes and recurses into its content, and ReadToken and
 * ReadEntity pull names, values and entities. All of these share one LXMLReader for position,
 * line, column, nesting depth and the first error. Loading locks and reads a file before parsing
 * it. Saving builds the whole text first, then writes it to a temporary file beside the target and
 * renames it over the target.
 */
#include "settings/Xml.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/FileDescriptor.h"
#include "util/LockedFile.h"
#include "util/Path.h"
#include "util/TempFile.h"

namespace {

// Names are cut to this length while read, so an over-long name still parses but is stored
// shortened.
constexpr size_t kNameLimit = 259;     // longest element or attribute name kept
constexpr size_t kErrorLimit = 259;    // longest error line kept
// The message is formatted into a buffer of this size plus one; the whole line with its position
// prefix is then cut to kErrorLimit.
constexpr size_t kMessageLimit = 779;  // longest message before the position
constexpr int kEntityLimit = 24;       // characters read looking for ';'
// Each nested element costs one LXMLParseContent and one ParseTag frame, so this bounds the
// recursion.
constexpr int kDepthLimit = 1000;      // deepest element nesting read

// A NUL byte ends the text as the real end does, so embedded NULs hide whatever follows them.
bool AtEnd(const LXMLReader& r) {
    return r.position >= r.text.size() || r.text[r.position] == '\0';
}

// One character; CR, LF, CR LF and LF CR all yield one LF. 0 at the end.
char ReadChar(LXMLReader& r) {
    if (AtEnd(r)) {
        return 0;
    }
    char c = r.text[r.position++];
    if (c == '\r' || c == '\n') {
        char other = c == '\r' ? '\n' : '\r';
        if (!AtEnd(r) && r.text[r.position] == other) {
            ++r.position;
        }
        ++r.line;
        r.column = 1;
        return '\n';
    }
    ++r.column;
    return c;
}

void RecordError(LXMLReader& r, const char* format, ...) __attribute__((format(printf, 2, 3)));
void RecordError(LXMLReader& r, const char* format, ...) {
    // Only the first problem is kept; later calls return at once, so callers may report freely
    // while unwinding.
    if (!r.error.empty()) {
        return;
    }
    char message[kMessageLimit + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    r.error = "Ln " + std::to_string(r.line) + ", Col " + std::to_string(r.column) + ": " + message;
    if (r.error.size() > kErrorLimit) {
        r.error.resize(kErrorLimit);
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// After '&': the character the entity stands for, 0 after an error.
char ReadEntity(LXMLReader& r) {
    std::string name;
    // count is the number of characters read so far including this one, so at most 23 name
    // characters are read before ';' is required.
    for (int count = 1;; ++count) {
        char c = ReadChar(r);
        if (c == ';') {
            break;
        }
        // An error consumes the characters read so far; the caller then skips the entity and
        // carries on with the next character.
        if (c == 0 || c == ' ' || c == '\t' || c == '\n' || count >= kEntityLimit) {
            RecordError(r,
                        "Strings starting with an ampersand (&) must end with a semicolon (;). "
                        "Either replace the '&' with '&amp;' or add a ';' at the end of the "
                        "control string.");
            return 0;
        }
        name.push_back(c);
    }
    if (name == "amp")
        return '&';
    if (name == "gt")
        return '>';
    if (name == "lt")
        return '<';
    if (name == "quot")
        return '"';
    if (name == "apos")
        return '\'';
    // Hex form: digits accumulate base 16, and the low byte is returned, so "&#x141;" gives 0x41.
    if (name.size() >= 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X')) {
        unsigned value = 0;
        for (size_t i = 2; i < name.size(); ++i) {
            int h = HexValue(name[i]);
            if (h >= 0) {
                value = value * 16 + unsigned(h);
            }
        }
        return static_cast<char>(value & 0xFF);
    }
    if (!name.empty() && name[0] == '#') {
        unsigned value = 0;
        // Decimal digits are read until the first non-digit; 300 becomes 300 & 0xFF = 44.
        for (size_t i = 1; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
            value = value * 10 + unsigned(name[i] - '0');
        }
        return static_cast<char>(value & 0xFF);
    }
    // An unknown name gives a plain '&' and the name itself is dropped.
    return '&';
}

bool IsNameDelimiter(char c) {
    return c == '\t' || c == '\n' || c == ' ' || c == '/' || c == '=' || c == '>';
}

// Reads a name or (unlimited) attribute value; returns the character that
// ended it. For names, "!--" and "![CDATA[" end the name early.
char ReadToken(LXMLReader& r, std::string& out, bool isName, bool* cdata) {
    // Quote characters switch quoting on and off and are not stored, so delimiters inside quotes
    // become part of the token; "a b" read as a value yields a b.
    out.clear();
    char quote = 0;
    for (;;) {
        char c = ReadChar(r);
        if (c == 0) {
            return 0;
        }
        if (quote) {
            if (c == quote) {
                quote = 0;
                continue;
            }
        } else if (IsNameDelimiter(c)) {
            return c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        // Entities are decoded in names and values alike; one that fails adds nothing.
        if (c == '&') {
            c = ReadEntity(r);
            if (c == 0) {
                continue;
            }
        }
        // Values grow without limit; names stop growing at kNameLimit but keep being read up to
        // their delimiter.
        if (!isName || out.size() < kNameLimit) {
            out.push_back(c);
        }
        if (isName) {
            // Checked after each character, so "<!--x" ends the name at "!--" without a delimiter
            // and the caller switches to comment mode.
            if (out == "!--") {
                return c;
            }
            if (out == "![CDATA[") {
                if (cdata) {
                    *cdata = true;
                }
                return c;
            }
        }
    }
}

// Moves the collected text out of pending, leaving pending empty for the next run of text.
void CloseText(LXMLElement& element, std::string& pending) {
    std::string text;
    text.swap(pending);
    if (!element.keepWhiteSpace) {
        size_t begin = 0;
        size_t end = text.size();
        // Trims bytes below 32 (tab, LF and other control characters) but not spaces; empty
        // results add no node.
        while (begin < end && static_cast<unsigned char>(text[begin]) < 32) {
            ++begin;
        }
        while (end > begin && static_cast<unsigned char>(text[end - 1]) < 32) {
            --end;
        }
        text = text.substr(begin, end - begin);
    }
    if (!text.empty()) {
        LXMLElementAddChild(element, LXMLElement::MakeText(std::move(text)));
    }
}

// After the element's name; c is the character that ended it.
void ParseTag(LXMLElement& element, LXMLReader& r, char c) {
    // c is the delimiter that ended the previous token: blanks lead straight to the next
    // ReadToken, '/' marks the tag as self-closing, '>' ends it.
    bool selfClosing = false;
    for (;;) {
        if (c == '/') {
            selfClosing = true;
            c = ReadChar(r);
            continue;
        }
        if (c == '>') {
            break;
        }
        if (c == 0) {
            RecordError(r, "Tag <%s> does not have a closing '>'", element.name.c_str());
            return;
        }
        std::string name;
        std::string value;
        c = ReadToken(r, name, true, nullptr);
        if (c == '=') {
            c = ReadToken(r, value, false, nullptr);
        }
        if (name.empty() || c == 0) {
            // An attribute that runs into the end of the text may be cut
            // short: it is not kept.
            continue;
        }
        // xml:space with any value turns keepWhiteSpace on and is not stored as an attribute.
        if (LEqualsIgnoreCase(name, "xml:space")) {
            element.keepWhiteSpace = true;
            continue;
        }
        // In "<?xml version="1.0"?>" the unquoted '?' lands at the end of the value "1.0?"; it is
        // removed here.
        if (c == '>' && !value.empty() && value.back() == '?') {
            value.pop_back();
        }
        // element.name is never empty here, since LXMLParseContent only creates children with a
        // name.
        if (c == '>' && name == "?" && value.empty() && element.name[0] == '?') {
            continue;  // the blank before "?>" of a processing instruction
        }
        LXMLElementSetAttribute(element, name, value);
    }
    // Processing instructions ("<?...") and "<!..." tags have no content, so parsing carries on in
    // the parent.
    if (!selfClosing && element.name[0] != '?' && element.name[0] != '!') {
        if (r.depth >= kDepthLimit) {
            // Nesting this deep is no settings file: stop reading here
            // rather than exhaust the stack.
            RecordError(r, "Element <%s> is nested too deeply.", element.name.c_str());
            // Jumping to the end makes every enclosing LXMLParseContent stop at once; their
            // end-of-text errors are dropped because the first error is already set.
            r.position = r.text.size();
            return;
        }
        ++r.depth;
        LXMLParseContent(element, r);
        --r.depth;
    }
}

bool IsBlankText(const std::string& text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return false;
        }
    }
    return true;
}

// The four replacements; line breaks become one LF. With pairLfCr, an LF
// followed by CR counts as one break as well.
void AppendEscaped(std::string& out, const std::string& text, bool pairLfCr) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\r':
                if (i + 1 < text.size() && text[i + 1] == '\n') {
                    ++i;
                }
                out += '\n';
                break;
            case '\n':
                if (pairLfCr && i + 1 < text.size() && text[i + 1] == '\r') {
                    ++i;
                }
                out += '\n';
                break;
            default:
                out += c;
        }
    }
}

}  // namespace

void LXMLParseContent(LXMLElement& element, LXMLReader& r) {
    // In comment and CDATA modes '<' and '&' are taken literally, and the last three characters
    // are watched for "-->" or "]]>".
    enum class Mode { Normal, Comment, CData } mode = Mode::Normal;
    std::string pending;
    pending.reserve(32);
    char window[3] = {0, 0, 0};
    bool isDocument = element.kind == LXMLElement::Kind::Document;
    for (;;) {
        char c = ReadChar(r);
        if (c == 0) {
            // Running out of text is normal only for the document; an element reaching it was
            // never closed.
            if (!isDocument) {
                RecordError(r,
                            "(EOF) Element <%s> should be terminated with </%s>. Check you have "
                            "terminated your element properly.",
                            element.name.c_str(), element.name.c_str());
            }
            CloseText(element, pending);
            return;
        }
        if (mode == Mode::Normal && c == '<') {
            std::string name;
            bool cdata = false;
            char end = ReadToken(r, name, true, &cdata);
            // After "<!--" or "<![CDATA[" the window is cleared so characters from before the
            // marker cannot complete an end marker.
            if (name == "!--" || cdata) {
                mode = name == "!--" ? Mode::Comment : Mode::CData;
                window[0] = window[1] = window[2] = 0;
                continue;
            }
            if (!name.empty()) {
                CloseText(element, pending);
                auto child = LXMLElement::MakeElement(name);
                // A child starts with its parent's whitespace setting; its own xml:space attribute
                // can only turn keeping on.
                child->keepWhiteSpace = element.keepWhiteSpace;
                LXMLElement* added = LXMLElementAddChild(element, std::move(child));
                ParseTag(*added, r, end);
                continue;
            }
            // "</" gives an empty name ended by '/', so the name after it is the end tag.
            if (end == '/') {
                std::string endName;
                char e = ReadToken(r, endName, true, nullptr);
                if (isDocument) {
                    RecordError(r, "Misplaced </%s> which does not match a <%s>.", endName.c_str(),
                                endName.c_str());
                } else if (endName != element.name) {
                    RecordError(r,
                                "Element <%s> should be terminated with </%s>, was with %s. "
                                "Check you have terminated your element properly.",
                                element.name.c_str(), element.name.c_str(), endName.c_str());
                }
                // Skips anything left in the end tag up to its '>'.
                while (e != '>' && e != 0) {
                    e = ReadChar(r);
                }
                CloseText(element, pending);
                return;
            }
            RecordError(r, "Misplaced < without name. Use &lt; instead of < if appropriate.");
            CloseText(element, pending);
            return;
        }
        if (mode == Mode::Normal && c == '&') {
            c = ReadEntity(r);
            if (c == 0) {
                continue;
            }
        }
        window[0] = window[1];
        window[1] = window[2];
        window[2] = c;
        if (mode == Mode::CData && window[0] == ']' && window[1] == ']' && window[2] == '>') {
            // "]]" was already added to pending before '>' completed the marker, so two characters
            // are removed: "<![CDATA[a]]>" leaves pending "a".
            pending.resize(pending.size() >= 2 ? pending.size() - 2 : 0);
            mode = Mode::Normal;
            continue;
        }
        if (mode == Mode::Comment && window[0] == '-' && window[1] == '-' && window[2] == '>') {
            mode = Mode::Normal;
            continue;
        }
        pending.push_back(c);
    }
}

// The reader works on its own copy of text; the returned error is empty when nothing went wrong.
std::string LXMLParseText(LXMLElement& document, const std::string& text) {
    document.Clear();
    LXMLReader reader(text);
    LXMLParseContent(document, reader);
    return reader.error;
}

void LXMLLoadFile(LXMLElement& document, const std::string& path, std::string& error) {
    error.clear();
    // Error lines are cut to the same length as reader errors.
    auto cut = [](std::string s) {
        if (s.size() > kErrorLimit) {
            s.resize(kErrorLimit);
        }
        return s;
    };
    if (!LPathExists(path)) {
        error = cut("File does not exist: " + path);
        return;
    }
    LFileDescriptor fd = LOpenLockedRead(path);
    if (!fd.IsValid()) {
        error = cut("Cannot open xml file: " + path);
        return;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        long long n = LReadFull(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            error = cut("Cannot open xml file: " + path);
            return;
        }
        text.append(buffer, static_cast<size_t>(n));
        // A read shorter than the buffer is taken as the end of the file; a file of exactly 8192
        // bytes needs one more read that returns 0.
        if (n < static_cast<long long>(sizeof buffer)) {
            break;
        }
    }
    // The descriptor and its lock are released before parsing, so the file is held only while it
    // is read.
    fd.Close();
    error = LXMLParseText(document, text);
}

int LXMLElementWrite(const LXMLElement& element, std::string& out, int depth) {
    if (element.kind == LXMLElement::Kind::Text) {
        // Text made only of blanks and line breaks writes nothing and counts 0, so an element
        // holding only such text is written as an empty tag.
        if (IsBlankText(element.text)) {
            return 0;
        }
        AppendEscaped(out, element.text, true);
        return 1;
    }
    if (element.kind == LXMLElement::Kind::Document) {
        // A document's children are written at the document's own depth.
        int count = 0;
        for (const auto& child : element.children) {
            count += LXMLElementWrite(*child, out, depth);
        }
        return count;
    }
    // depth -1 writes children without indentation; each closing "</name>" is still followed by a
    // line break.
    bool formatted = depth >= 0;
    if (formatted) {
        out.append(static_cast<size_t>(depth), '\t');
    }
    out += '<';
    out += element.name;
    for (const LXMLAttribute& a : element.attributes) {
        out += ' ';
        out += a.name;
        out += "=\"";
        AppendEscaped(out, a.value, false);
        out += '"';
    }
    int childDepth = formatted ? depth + 1 : -1;
    // Children are written to inner first, because the node count and whether any element child
    // was written decide how the tag is closed.
    std::string inner;
    int count = 0;
    bool hasElementChild = false;
    for (const auto& child : element.children) {
        int n = LXMLElementWrite(*child, inner, childDepth);
        count += n;
        if (n > 0 && child->kind == LXMLElement::Kind::Element) {
            hasElementChild = true;
        }
    }
    // Example at depth 0: <a> holding an empty <b> becomes "<a>\n\t<b/>\n</a>\n"; <n> holding only
    // text x becomes "<n>x</n>\n".
    if (count > 0) {
        out += '>';
        if (hasElementChild && formatted) {
            out += '\n';
        }
        out += inner;
        if (hasElementChild && formatted) {
            out.append(static_cast<size_t>(depth), '\t');
        }
        out += "</";
        out += element.name;
        out += ">\n";
        return 1 + count;
    }
    // With nothing written inside, a tag closes by its kind: "?>" for processing instructions,
    // "-->" or "]]>" for comment and CDATA names, '>' for other "!" tags, "/>" otherwise.
    char first = element.name.empty() ? 0 : element.name[0];
    if (first == '?') {
        out += "?>";
    } else if (first == '!') {
        if (LEqualsIgnoreCase(element.name, "!--")) {
            out += "-->";
        } else if (LEqualsIgnoreCase(element.name, "![CDATA[")) {
            out += "]]>";
        } else {
            out += '>';
        }
    } else {
        out += "/>";
    }
    if (formatted) {
        out += '\n';
    }
    return 1;
}

std::string LXMLDocumentText(const LXMLElement& document) {
    std::string out;
    // A node that is not a document is written as the single top-level node.
    if (document.kind == LXMLElement::Kind::Document) {
        for (const auto& child : document.children) {
            LXMLElementWrite(*child, out, 0);
        }
    } else {
        LXMLElementWrite(document, out, 0);
    }
    return out;
}

bool LXMLSaveFile(const LXMLElement& document, const std::string& path) {
    std::string text = LXMLDocumentText(document);
    // Writers take turns on the lock of the file at the path (made empty
    // when there is none); the new text goes to a file of its own beside
    // it and replaces the old one only when complete, so a full disk or a
    // failed write leaves the old text as it was.
    LFileDescriptor lock = LOpenExclusiveNoWait(path, false);
    if (!lock.IsValid()) {
        return false;
    }
    struct stat st {};
    // The mode bits of the locked file are copied onto the new file below.
    if (fstat(lock.Get(), &st) != 0) {
        return false;
    }
    const std::string folder = LPathFolderPart(path);
    // The temporary file sits in the same folder so the rename replaces the target within one file
    // system.
    const std::string temp = LMakeTempFile(folder.empty() ? "." : folder);
    if (temp.empty()) {
        return false;
    }
    LFileDescriptor out(open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    bool ok = out.IsValid() && fchmod(out.Get(), st.st_mode & 0777) == 0 &&
              LWriteFull(out.Get(), text.data(), text.size()) && LFsync(out.Get());
    // Close runs even after a failed step, and a failed close fails the save as well.
    ok = out.Close() && ok;
    // On any failure the temporary file is removed and the target keeps its old text.
    if (!ok || !LRename(temp.c_str(), path.c_str())) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Only element children are compared; text nodes and later duplicates are never returned.
LXMLElement* LXMLElementFindChild(const LXMLElement& element, const std::string& name) {
    for (const auto& child : element.children) {
        if (child->kind == LXMLElement::Kind::Element && child->name == name) {
            return child.get();
        }
    }
    return nullptr;
}

std::string LXMLElementGetAttribute(const LXMLElement& element, const std::string& name,
                                    const std::string& defaultValue) {
    for (const LXMLAttribute& a : element.attributes) {
        if (a.name == name) {
            return a.value;
        }
    }
    return defaultValue;
}

// Updating in place keeps the attribute's original position in the written order.
void LXMLElementSetAttribute(LXMLElement& element, const std::string& name,
                             const std::string& value) {
    for (LXMLAttribute& a : element.attributes) {
        if (a.name == name) {
            a.value = value;
            return;
        }
    }
    element.attributes.push_back({name, value});
}

// Only the first child is looked at, so text that follows a child element is not returned.
std::string LXMLElementGetText(const LXMLElement& element) {
    if (element.kind == LXMLElement::Kind::Text) {
        return element.text;
    }
    if (!element.children.empty() && element.children.front()->kind == LXMLElement::Kind::Text) {
        return element.children.front()->text;
    }
    return std::string();
}

// The returned pointer stays valid while the child remains in element, since the node is owned
// through a unique_ptr.
LXMLElement* LXMLElementAddChild(LXMLElement& element, std::unique_ptr<LXMLElement> child) {
    element.children.push_back(std::move(child));
    return element.children.back().get();
}
