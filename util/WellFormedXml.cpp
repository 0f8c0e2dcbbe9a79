// SPDX-License-Identifier: MIT
#include "WellFormedXml.h"

#include <string>
#include <vector>

namespace vexa {

namespace {

// Checks an XML text in one forward pass and builds no tree. document() looks at the character
// under at_ and hands markup to comment(), startTag() or endTag(), which move at_ past what they
// accept; the first refusal ends the whole check. startTag() pushes names on open_ and endTag()
// pops them, so nesting is right when each end tag meets its own name on top and the stack is
// empty at the end.
constexpr size_t kDeepest = 32;

// Names are ASCII only. Bytes of 0x80 and above pass isTextByte, so they may stand in text,
// comments and attribute values, but not in a tag or attribute name.
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Control characters other than white space have no place in these files.
bool isTextByte(char c) { return static_cast<unsigned char>(c) >= 0x20 || isSpace(c); }

// Good for one call of document(): nothing sets at_ or open_ back. The text is viewed, not copied,
// so it must outlive the Reader.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool document() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
        skipSpace();
        if (starts("<?xml")) {
            const size_t end = text_.find("?>", at_);
            if (end == std::string_view::npos) return false;
            // An angle bracket before the "?>" means that the declaration itself was cut off and
            // the "?>" found belongs to something later.
            for (size_t i = at_ + 2; i < end; ++i)
                if (text_[i] == '<' || text_[i] == '>' || !isTextByte(text_[i])) return false;
            at_ = end + 2;
        }
        bool sawElement = false;
        while (at_ < text_.size()) {
            if (text_[at_] == '<') {
                if (starts("<!--")) {
                    if (!comment()) return false;
                } else if (starts("</")) {
                    if (!endTag()) return false;
                } else {
                    // Refuses processing instructions, DOCTYPE and CDATA. Comments also start with
                    // "<!", so they have to be tested before this line.
                    if (starts("<?") || starts("<!")) return false;
                    if (open_.empty() && sawElement) return false;  // one root only
                    if (!startTag()) return false;
                    sawElement = true;
                }
            } else {
                if (open_.empty() && !isSpace(text_[at_])) return false;
                if (text_[at_] == '>' || !isTextByte(text_[at_])) return false;
                // entity() stops on the closing semicolon, and the step below passes it: for
                // "&lt;" at 10, at_ becomes 13 and then 14.
                if (text_[at_] == '&' && !entity()) return false;
                ++at_;
            }
        }
        return sawElement && open_.empty();
    }

private:
    // substr throws when at_ lies past the end, so code that moves at_ must keep it at most
    // text_.size(). At the very end the view is empty and no prefix matches.
    bool starts(std::string_view prefix) const { return text_.substr(at_, prefix.size()) == prefix; }
    void skipSpace() {
        while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
    }
    bool name(std::string* out) {
        if (at_ >= text_.size() || !isNameStart(text_[at_])) return false;
        const size_t start = at_;
        while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
        if (out) *out = std::string(text_.substr(start, at_ - start));
        return true;
    }
    bool entity() {
        for (std::string_view known : {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"})
            if (starts(known)) {
                at_ += known.size() - 1;
                return true;
            }
        return characterReference();
    }
    // &#39; or &#x27;, as OpenCV writes a control character in a string; never the character 0.
    bool characterReference() {
        if (!starts("&#")) return false;
        const bool hex = starts("&#x");
        size_t next = at_ + (hex ? 3 : 2);
        unsigned long value = 0;
        size_t digits = 0;
        // Eight digits at most keep the value within 32 bits. Leading zeros count too: after a
        // ninth digit's worth of text the next character is no semicolon, and the reference is
        // refused.
        for (; next < text_.size() && digits < 8; ++next, ++digits) {
            const char c = text_[next];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                break;
            value = value * (hex ? 16 : 10) + digit;
        }
        if (digits == 0 || next >= text_.size() || text_[next] != ';' || value == 0 || value > 0x10FFFF) return false;
        at_ = next;
        return true;
    }
    bool comment() {
        // The search starts after the four opening characters, so "<!-->" does not count as a
        // closed comment.
        const size_t end = text_.find("-->", at_ + 4);
        if (end == std::string_view::npos) return false;
        if (text_.substr(at_ + 4, end - at_ - 4).find("--") != std::string_view::npos) return false;
        for (size_t i = at_ + 4; i < end; ++i)
            if (!isTextByte(text_[i])) return false;
        at_ = end + 3;
        return true;
    }
    bool startTag() {
        ++at_;
        std::string tag;
        if (!name(&tag)) return false;
        for (;;) {
            const size_t before = at_;
            skipSpace();
            if (at_ >= text_.size()) return false;
            if (starts("/>")) {
                // A self-closing tag is never pushed, so it needs no end tag and does not count
                // towards kDeepest.
                at_ += 2;
                return true;
            }
            if (text_[at_] == '>') {
                ++at_;
                if (open_.size() >= kDeepest) return false;
                open_.push_back(tag);
                return true;
            }
            // No movement since the last round means no space: in <a b="1"c="2"> the c is refused
            // here.
            if (at_ == before || !name(nullptr)) return false;  // attributes are separated by space
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != '=') return false;
            ++at_;
            skipSpace();
            if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return false;
            const char quote = text_[at_++];
            while (at_ < text_.size() && text_[at_] != quote) {
                if (text_[at_] == '<' || !isTextByte(text_[at_])) return false;
                if (text_[at_] == '&' && !entity()) return false;
                ++at_;
            }
            if (at_ >= text_.size()) return false;
            ++at_;
        }
    }
    bool endTag() {
        at_ += 2;
        std::string tag;
        // The empty test must come before back(), which is undefined on an empty vector. In
        // <a><b></a> the top is b, so the end tag is refused.
        if (!name(&tag) || open_.empty() || open_.back() != tag) return false;
        skipSpace();
        if (at_ >= text_.size() || text_[at_] != '>') return false;
        ++at_;
        open_.pop_back();
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
    std::vector<std::string> open_;
};

}  // namespace

bool isWellFormedXml(std::string_view text) { return Reader(text).document(); }

}  // namespace vexa
