/*
 * Exercises the settings XML reader and writer with gtest cases. The cases cover declarations,
 * attributes, entities, CDATA, comments and white space, and the exact positioned error messages
 * along with what survives a failed parse. They also cover the tab-indented, escaped writer output
 * and its round trip, loading from files, and deep nesting, random bytes and overlong names. Each
 * case builds an LXMLElement tree with LXMLParseText or the add and set helpers, then inspects it
 * through the find and get helpers.
 */
#include <gtest/gtest.h>

#include "settings/Xml.h"
#include "support/TestEnv.h"

namespace {

// Uses at() so a missing child throws and fails the test instead of reading past the end.
const LXMLElement& Child(const LXMLElement& e, size_t i) {
    return *e.children.at(i);
}

TEST(Xml, ReadsElementsAttributesAndEntities) {
    LXMLElement doc;
    std::string error = LXMLParseText(doc,
                                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                      "<root a=\"x &amp; y\" b='it''s' c=\"&lt;&gt;&quot;&apos;\">"
                                      "<item value=\"&#65;&#x42;&#x6a;&#321;&unknown;\"/>"
                                      "text &amp; more"
                                      "</root>");
    EXPECT_EQ(error, "");
    // The "\r\n" after the declaration becomes its own text child holding a single "\n", as
    // checked just below.
    ASSERT_EQ(doc.children.size(), 3u);  // declaration, line break text, root
    const LXMLElement& decl = Child(doc, 0);
    EXPECT_EQ(decl.name, "?xml");
    EXPECT_EQ(LXMLElementGetAttribute(decl, "version"), "1.0");
    EXPECT_EQ(LXMLElementGetAttribute(decl, "encoding"), "UTF-8");  // the '?' is dropped
    EXPECT_TRUE(Child(doc, 1).IsText());
    EXPECT_EQ(Child(doc, 1).text, "\n");

    LXMLElement* root = LXMLElementFindChild(doc, "root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(LXMLElementGetAttribute(*root, "a"), "x & y");
    // Runs in adjacent quotes are joined, so 'it' followed by 's' reads as "its".
    EXPECT_EQ(LXMLElementGetAttribute(*root, "b"), "its");  // two quoted runs
    EXPECT_EQ(LXMLElementGetAttribute(*root, "c"), "<>\"'");
    EXPECT_EQ(LXMLElementGetAttribute(*root, "missing", "dflt"), "dflt");
    LXMLElement* item = LXMLElementFindChild(*root, "item");
    ASSERT_NE(item, nullptr);
    // Per the expectation, numeric references keep only the low byte of the code: 321 is 256 + 65,
    // so it gives 'A' like the first reference, and the unknown named entity leaves just "&".
    EXPECT_EQ(LXMLElementGetAttribute(*item, "value"), "ABjA&");
    EXPECT_TRUE(item->children.empty());
    // The self-closing item has no children, and the trailing text, with its entity decoded, is
    // root's second child.
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(Child(*root, 1).text, "text & more");
    EXPECT_EQ(LXMLElementFindChild(doc, "ROOT"), nullptr);  // names are case-sensitive
}

TEST(Xml, CDataCommentsAndWhiteSpace) {
    LXMLElement doc;
    // CDATA content is taken literally, so "<" and "&" stay as written.
    EXPECT_EQ(LXMLParseText(doc, "<a><![CDATA[x < y & z]]></a>"), "");
    EXPECT_EQ(LXMLElementGetText(*LXMLElementFindChild(doc, "a")), "x < y & z");

    // Comment text is taken as text up to "-->", without tags or entities.
    EXPECT_EQ(LXMLParseText(doc, "<a>1<!--<b>&x-->2</a>"), "");
    LXMLElement* a = LXMLElementFindChild(doc, "a");
    // The comment merges with the text around it into one text child; only "<!--" and the final
    // ">" go, so the "--" of the terminator remains.
    ASSERT_EQ(a->children.size(), 1u);
    EXPECT_EQ(LXMLElementGetText(*a), "1<b>&x--2");

    // White space is kept; xml:space is not stored as an attribute.
    EXPECT_EQ(LXMLParseText(doc, "<a xml:space=\"preserve\">\n  v  \n</a>"), "");
    a = LXMLElementFindChild(doc, "a");
    EXPECT_TRUE(a->attributes.empty());
    EXPECT_EQ(LXMLElementGetText(*a), "\n  v  \n");

    // A parent that does not keep white space passes that on; control
    // characters at the ends go, blanks stay.
    LXMLElement trimmed;
    trimmed.keepWhiteSpace = false;
    // LXMLParseContent is called directly so that the parent's keepWhiteSpace setting reaches the
    // parsed child; its error comes back in reader.error, not as a return value.
    LXMLReader reader("<b>\n\t v \t\n</b>");
    LXMLParseContent(trimmed, reader);
    EXPECT_EQ(reader.error, "");
    // "\n\t" in front and "\t\n" behind are stripped, so tabs count as control characters here,
    // while the spaces around v stay.
    EXPECT_EQ(LXMLElementGetText(*LXMLElementFindChild(trimmed, "b")), " v ");
}

TEST(Xml, ErrorsNameTheirPositionAndTheFirstWins) {
    // Each pair is an input and its exact error; the column is one past the characters read, e.g.
    // "<a>" is three characters, so its end of text is reported at column 4.
    const std::pair<const char*, const char*> cases[] = {
        {"<a>",
         "Ln 1, Col 4: (EOF) Element <a> should be terminated with </a>. Check you have "
         "terminated your element properly."},
        {"<a></b>",
         "Ln 1, Col 8: Element <a> should be terminated with </a>, was with b. Check "
         "you have terminated your element properly."},
        {"</x>", "Ln 1, Col 5: Misplaced </x> which does not match a <x>."},
        {"<a>1 < 2</a>",
         "Ln 1, Col 8: Misplaced < without name. Use &lt; instead of < if appropriate."},
        {"<a>x &b c</a>",
         "Ln 1, Col 9: Strings starting with an ampersand (&) must end with a semicolon (;). "
         "Either replace the '&' with '&amp;' or add a ';' at the end of the control string."},
        {"<a b='1'", "Ln 1, Col 9: Tag <a> does not have a closing '>'"},
        {"<a>\r\n\n  <b></c>\n</a>",
         "Ln 3, Col 10: Element <b> should be terminated with </b>, was with c. Check you have "
         "terminated your element properly."},
    };
    for (auto [text, expected] : cases) {
        // SCOPED_TRACE labels any failure with the input text.
        SCOPED_TRACE(text);
        LXMLElement doc;
        EXPECT_EQ(LXMLParseText(doc, text), expected);
    }
    // What was read before the problem stays.
    LXMLElement doc;
    // The parse error is ignored; only the completed <k> inside <s> is checked.
    LXMLParseText(doc, "<s><k value=\"1\"/><broken");
    LXMLElement* s = LXMLElementFindChild(doc, "s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(LXMLElementGetAttribute(*LXMLElementFindChild(*s, "k"), "value"), "1");
    // An attribute cut off by the end of the text is dropped, those before it stay.
    LXMLParseText(doc, "<k a=\"1\" b=\"23");
    LXMLElement* k = LXMLElementFindChild(doc, "k");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(LXMLElementGetAttribute(*k, "a"), "1");
    // The "none" default shows that the cut-off b attribute was not stored at all.
    EXPECT_EQ(LXMLElementGetAttribute(*k, "b", "none"), "none");
    // A 24th character without ';' ends an entity.
    EXPECT_NE(LXMLParseText(doc, "<a>&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;</a>").find("ampersand"),
              std::string::npos);
}

TEST(Xml, WriterIndentsWithTabsAndEscapes) {
    LXMLElement doc;
    // AddChild returns the added child, so elements can be nested by chaining.
    LXMLElement* section = LXMLElementAddChild(doc, LXMLElement::MakeElement("Settings"));
    LXMLElement* key = LXMLElementAddChild(*section, LXMLElement::MakeElement("Key"));
    LXMLElementSetAttribute(*key, "value", "a&b<c>\"d'\r\ne");
    LXMLElementSetAttribute(*key, "value", "a&b<c>\"d'\r\ne");  // replaces, no duplicate
    LXMLElement* inner = LXMLElementAddChild(*section, LXMLElement::MakeElement("Text"));
    LXMLElementAddChild(*inner, LXMLElement::MakeText("x < y\r\nz"));
    LXMLElement* blank = LXMLElementAddChild(*section, LXMLElement::MakeElement("Blank"));
    // Text made only of blanks and line breaks, to check it is written as an empty element.
    LXMLElementAddChild(*blank, LXMLElement::MakeText(" \t\r\n"));
    LXMLElementAddChild(doc, LXMLElement::MakeElement("?xml"));
    LXMLElementAddChild(doc, LXMLElement::MakeElement("!--"));
    LXMLElementAddChild(doc, LXMLElement::MakeElement("!DOCTYPE"));

    // Per the expected text, each level is indented by one tab and "&", "<", ">" and double quotes
    // are escaped while the single quote is not. "\r\n" is written as "\n", the whitespace-only
    // Blank collapses to "<Blank/>", and names starting with '?' or '!' are written with no '/'.
    EXPECT_EQ(LXMLDocumentText(doc),
              "<Settings>\n"
              "\t<Key value=\"a&amp;b&lt;c&gt;&quot;d'\ne\"/>\n"
              "\t<Text>x &lt; y\nz</Text>\n"
              "\t<Blank/>\n"
              "</Settings>\n"
              "<?xml?>\n"
              "<!---->\n"
              "<!DOCTYPE>\n");

    std::string flat;
    // An indent of -1 writes the section without tab indentation, as checked next.
    EXPECT_EQ(LXMLElementWrite(*section, flat, -1), 5);
    EXPECT_EQ(flat.find('\t'), std::string::npos);

    // What the writer produces reads back the same.
    LXMLElement back;
    // Reading the output back restores the escaped characters; the "\r\n" stays the single "\n" it
    // was written as.
    EXPECT_EQ(LXMLParseText(back, LXMLDocumentText(doc)), "");
    LXMLElement* s = LXMLElementFindChild(back, "Settings");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(LXMLElementGetAttribute(*LXMLElementFindChild(*s, "Key"), "value"), "a&b<c>\"d'\ne");
    EXPECT_EQ(LXMLElementGetText(*LXMLElementFindChild(*s, "Text")), "x < y\nz");
}

TEST(Xml, LoadFileReportsMissingAndUnreadableFiles) {
    zeftest::ScratchFolder scratch;
    LXMLElement doc;
    // Seeded with "stale" to show that each load overwrites the error, ending with "" on success.
    std::string error = "stale";
    LXMLLoadFile(doc, scratch / "none.xml", error);
    EXPECT_EQ(error, "File does not exist: " + (scratch / "none.xml"));
    // The folder exists but cannot be opened as a file, giving the second message.
    LXMLLoadFile(doc, scratch.Path(), error);
    EXPECT_EQ(error, "Cannot open xml file: " + scratch.Path());
    ASSERT_TRUE(zeftest::WriteFile(scratch / "ok.xml", "<a><b value=\"1\"/></a>"));
    LXMLLoadFile(doc, scratch / "ok.xml", error);
    EXPECT_EQ(error, "");
    EXPECT_NE(LXMLElementFindChild(doc, "a"), nullptr);
}

TEST(Xml, HostileInputDoesNotCrash) {
    LXMLElement doc;
    std::string deep;
    // 100000 unclosed "<a>" tags must be handled without crashing and still yield an error for the
    // unterminated elements.
    for (int i = 0; i < 100000; ++i) {
        deep += "<a>";
    }
    EXPECT_FALSE(LXMLParseText(doc, deep).empty());
    for (unsigned seed = 0; seed < 50; ++seed) {
        // Parse results are ignored; parsing and writing back arbitrary bytes only has to return,
        // and fixed seeds make the runs repeatable.
        LXMLParseText(doc, zeftest::RandomBytes(2000, seed));
        std::string text = LXMLDocumentText(doc);
        (void)text;
    }
    std::string longName = "<" + std::string(1000, 'n') + "/>";
    EXPECT_EQ(LXMLParseText(doc, longName), "");
    // A 1000-character name is cut to 259 characters without an error.
    EXPECT_EQ(doc.children.at(0)->name.size(), 259u);
}

}  // namespace
