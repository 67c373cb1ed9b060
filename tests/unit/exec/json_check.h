// A small strict JSON reader for checking report files: validates a document and keeps the
// top-level members' raw texts so tests can look at single values.
#pragma once

#include <cctype>
#include <map>
#include <string>

namespace json_check {

// Walks the text once by recursive descent, with one cursor, pos_, shared by all the private
// readers. Each reader starts at the cursor, moves it past what it accepts and returns false at
// the first error, which its callers pass straight up to parse(). Objects, arrays and values call
// one another for nested data, and only the outermost object stores its members' raw texts. Call
// parse() first and read members() after it returned true, since a failed parse can leave the
// members read before the error. The Reader keeps a reference to the text, so the string must
// outlive it.
class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    // True when the whole text is one valid JSON value (an object for reports).
    bool parse() {
        pos_ = 0;
        ws();
        if (!object(true)) return false;
        ws();
        // Anything but whitespace after the closing brace fails the document, so {} {} is
        // rejected.
        return pos_ == s_.size();
    }

    // Raw text of a top-level member (strings keep their quotes).
    const std::map<std::string, std::string>& members() const { return top_; }

private:
    void ws() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
            ++pos_;
    }
    bool lit(const char* w) {
        const std::string t(w);
        // Near the end of the text compare takes only the characters left, so a cut-off tru
        // differs from true and fails without reading past the end.
        if (s_.compare(pos_, t.size(), t) != 0) return false;
        pos_ += t.size();
        return true;
    }
    // Expects the cursor on the opening quote and leaves it after the closing one. The text in out
    // is written only on success, and a null out just validates.
    bool string(std::string* out) {
        if (pos_ >= s_.size() || s_[pos_] != '"') return false;
        ++pos_;
        std::string v;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            // Raw control characters, a plain newline among them, must be escaped inside a string.
            if (c < 0x20) return false;
            if (c == '\\') {
                ++pos_;
                if (pos_ >= s_.size()) return false;
                const char e = s_[pos_];
                if (e == 'u') {
                    // The cursor is on the u, so the four hex digits are at offsets 1 to 4, each
                    // checked against the end before it is read.
                    for (int i = 1; i <= 4; ++i)
                        if (pos_ + static_cast<size_t>(i) >= s_.size() ||
                            !std::isxdigit(static_cast<unsigned char>(s_[pos_ + i])))
                            return false;
                    pos_ += 4;
                    v += '?';
                } else if (std::string("\"\\/bfnrt").find(e) != std::string::npos) {
                    v += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    return false;
                }
                ++pos_;
                continue;
            }
            v += static_cast<char>(c);
            ++pos_;
        }
        // The loop also ends when the text runs out, which means the closing quote is absent.
        if (pos_ >= s_.size()) return false;
        ++pos_;
        if (out) *out = v;
        return true;
    }
    bool number() {
        const size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        if (pos_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_]))) return false;
        // A leading zero stands alone: for 01 the cursor stops before the 1, and the enclosing
        // array or object then fails because it finds neither a comma nor its closing bracket.
        if (s_[pos_] == '0')
            ++pos_;
        else
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (pos_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_]))) return false;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        }
        return pos_ > start;
    }
    bool value() {
        ws();
        if (pos_ >= s_.size()) return false;
        const char c = s_[pos_];
        if (c == '{') return object(false);
        if (c == '[') return array();
        if (c == '"') return string(nullptr);
        if (c == 't') return lit("true");
        if (c == 'f') return lit("false");
        if (c == 'n') return lit("null");
        return number();
    }
    bool array() {
        ++pos_;
        ws();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            // After a comma the loop comes back here and needs another value, so [1,] fails.
            if (!value()) return false;
            ws();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return false;
        }
    }
    bool object(bool top) {
        if (pos_ >= s_.size() || s_[pos_] != '{') return false;
        ++pos_;
        ws();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            ws();
            std::string key;
            if (!string(&key)) return false;
            ws();
            if (pos_ >= s_.size() || s_[pos_] != ':') return false;
            ++pos_;
            ws();
            const size_t vstart = pos_;
            if (!value()) return false;
            // The slice ends where the value ended, before trailing whitespace is skipped: in
            // {"a": [1, 2] } it runs from 6 to 12 and gives [1, 2]. A repeated key keeps its last
            // value.
            if (top) top_[key] = s_.substr(vstart, pos_ - vstart);
            ws();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return false;
        }
    }

    const std::string& s_;
    size_t pos_ = 0;
    std::map<std::string, std::string> top_;
};

}  // namespace json_check
