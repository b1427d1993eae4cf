#pragma once
// A small, forgiving XML reader and the matching tab-indented writer over a
// tree of LXMLElement nodes. The reader never fails as a whole: it keeps
// what it could read and records the first problem as one line
// ("Ln <line>, Col <column>: <message>"). Text is 8-bit (UTF-8 passes
// through byte by byte); no namespaces, DTDs or other encodings.

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct LXMLAttribute {
    std::string name;
    std::string value;
};

// One node: an element (it has a name), a text node (text, no name), or a
// document (neither; its children are the top-level nodes).
struct LXMLElement {
    enum class Kind { Document, Element, Text };

    Kind kind = Kind::Document;
    // When false, text read inside this element loses leading and trailing
    // control characters.
    bool keepWhiteSpace = true;
    std::vector<LXMLAttribute> attributes;  // order of first insertion
    std::vector<std::unique_ptr<LXMLElement>> children;
    std::string name;  // elements only
    std::string text;  // text nodes only

    bool IsElement() const { return kind == Kind::Element; }
    bool IsText() const { return kind == Kind::Text; }
    void Clear() {
        attributes.clear();
        children.clear();
    }

    static std::unique_ptr<LXMLElement> MakeElement(std::string name) {
        auto e = std::make_unique<LXMLElement>();
        e->kind = Kind::Element;
        e->name = std::move(name);
        return e;
    }
    static std::unique_ptr<LXMLElement> MakeText(std::string text) {
        auto e = std::make_unique<LXMLElement>();
        e->kind = Kind::Text;
        e->text = std::move(text);
        return e;
    }
};

// Reader state over one text; the text ends at its end or at a NUL byte.
struct LXMLReader {
    explicit LXMLReader(std::string source) : text(std::move(source)) {}
    std::string text;
    size_t position = 0;
    std::string error;  // first problem, empty while there is none
    int line = 1;
    int column = 1;
    int depth = 0;  // nesting of the element being parsed
};

// Parses content into element up to its end tag (for a document: up to the
// end of the text), appending children.
void LXMLParseContent(LXMLElement& element, LXMLReader& reader);
// Parses a whole text into document (its previous children are dropped);
// returns the first problem's line, or "" when there was none.
std::string LXMLParseText(LXMLElement& document, const std::string& text);
// Reads a file (with a shared lock, retried briefly while busy) and parses
// it into document. error is cleared, then holds "File does not exist: <path>",
// "Cannot open xml file: <path>" or the reader's first problem.
void LXMLLoadFile(LXMLElement& document, const std::string& path, std::string& error);

// Appends the node's text form; depth is the indentation in tabs, -1 writes
// without line breaks between tags. Returns the number of nodes written.
int LXMLElementWrite(const LXMLElement& element, std::string& out, int depth);
// Every top-level node at depth 0, in order.
std::string LXMLDocumentText(const LXMLElement& document);
// Writes the document with one write after taking an exclusive lock without
// waiting (the file is created, mode 0666 reduced by the umask, and emptied
// only once locked). False, with nothing written, when the file cannot be
// opened or locked; otherwise true when every byte was written.
bool LXMLSaveFile(const LXMLElement& document, const std::string& path);

// The first child element with exactly this name, or null.
LXMLElement* LXMLElementFindChild(const LXMLElement& element, const std::string& name);
// The first attribute with exactly this name, or defaultValue.
std::string LXMLElementGetAttribute(const LXMLElement& element, const std::string& name,
                                    const std::string& defaultValue = "");
// Replaces an existing attribute's value or appends a new attribute.
void LXMLElementSetAttribute(LXMLElement& element, const std::string& name,
                             const std::string& value);
// A text node's text; for an element, the text of its first child when that
// is a text node; else "".
std::string LXMLElementGetText(const LXMLElement& element);
// Appends child at the end of the children; returns it.
LXMLElement* LXMLElementAddChild(LXMLElement& element, std::unique_ptr<LXMLElement> child);
