// SPDX-License-Identifier: MIT
#include "Activity.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "ReplaceFile.h"

namespace tovel {

// Turns what an author enters about elements and levels into the lines of one activity file and
// writes it. Elements::Create and Elements::NewLevel check the fields first and change the tables
// only when all checks pass, through AddElement and CloseLevel. The counters num, j, acc and
// levels tie elements to levels, so they must change together. ActivityLines then lays out the
// closed levels, EncodeLines makes bytes of them, and WriteActivityFile replaces the file.
const wchar_t* const kMissingFields = L"Missing initialize fields";
const wchar_t* const kTenObjects = L"You only can create 10 objects";
const wchar_t* const kThreeLevels = L"You only can create 3 levels";
const wchar_t* const kBadQuantity = L"Quantity must be a whole number of at least 1";
const wchar_t* const kBadAction = L"Action must be Count, Live, FlipV or FlipH";
const wchar_t* const kBadType = L"Type must be Static, Horitzontal or Vertical";
const wchar_t* const kBadX = L"Must be between 0 and 620";
const wchar_t* const kBadY = L"Must be between 0 and 420";
const wchar_t* const kXNotNumber = L"Initial Position x must be a whole number from -2147483648 to 2147483647";
const wchar_t* const kYNotNumber = L"Initial Position y must be a whole number from -2147483648 to 2147483647";

namespace {

// Far above any count or position the pages use, and far below the int range the counters live in.
constexpr long kSaturation = 1000000000L;

long AppendDigit(long value, wchar_t digit) {
    if (value >= kSaturation) return kSaturation;
    return value * 10 + (digit - L'0');
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// C0 and C1 controls, DEL, and the two Unicode line breaks that are not controls.
bool IsControl(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

}  // namespace

// A line break inside a field would split its line in the file and shift the ones after it. The
// order of the list decides which field is named when several are bad.
Text ControlCharacterWarning(std::initializer_list<NamedText> texts) {
    for (const NamedText& named : texts)
        for (wchar_t c : named.text)
            if (IsControl(c)) return Text(named.field) + L" must not hold a line break or another control character";
    return Text();
}

Text ShortenedPath(const Text& path, const Text& app) {
    const std::size_t length = app.size();
    // The subtraction is unsigned and would wrap for a shorter app. Only the length of app counts,
    // not its text: with 40 characters the cut is 25, and a path of 60 keeps its last 35.
    if (length < 15) return Text();
    const std::size_t cut = length - 15;
    // substr throws when the cut lies past the end of path, so a short path gives an empty text
    // instead.
    if (cut >= path.size()) return Text();
    return path.substr(cut);
}

long ReadInteger(const Text& text) {
    std::size_t at = 0;
    while (at < text.size() && std::iswspace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) {
        negative = text[at] == L'-';
        ++at;
    }
    long value = 0;
    // Stops at the first character that is no digit and ignores the rest: " -12abc" gives -12, and
    // "abc" gives 0.
    for (; at < text.size() && IsDigit(text[at]); ++at) value = AppendDigit(value, text[at]);
    return negative ? -value : value;
}

// value is set only on success, so a caller's number survives a refused text.
bool ReadWholeNumber(const Text& text, long& value) {
    if (text.empty()) return false;
    long read = 0;
    for (wchar_t c : text) {
        if (!IsDigit(c)) return false;
        read = AppendDigit(read, c);
    }
    value = read;
    return true;
}

bool IsSignedNumber(const Text& text) {
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == L'-';
    if (!text.empty() && (text[0] == L'+' || text[0] == L'-')) at = 1;
    if (at == text.size()) return false;
    // The negative range reaches one further, so "-2147483648" passes while "2147483648" does not.
    // Testing after each digit also keeps the long long from overflowing on a long text.
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long value = 0;
    for (; at < text.size(); ++at) {
        if (!IsDigit(text[at])) return false;
        value = value * 10 + (text[at] - L'0');
        if (value > limit) return false;
    }
    return true;
}

int TypeCode(const Text& type) {
    if (type == L"Static") return 2;
    if (type == L"Horitzontal") return 1;
    if (type == L"Vertical") return 0;
    return -1;
}

// The code is the position in the list, and it goes into the file as a number, so changing the
// order changes what is written.
int ActionCode(const Text& action) {
    static const wchar_t* const names[] = {L"Count", L"Live", L"FlipV", L"FlipH"};
    for (int code = 0; code < 4; ++code)
        if (action == names[code]) return code;
    return -1;
}

Text LevelLine(const Text& minutes, const Text& seconds, const Text& shown, const Text& time) {
    return minutes + L' ' + seconds + L' ' + shown + L' ' + time;
}

// Static, 3, pic, 1, Count, snd, 0, 0 gives "2 3 pic 1 0 snd 0 0". The quantity is written as
// typed, not as the number read from it.
Text ElementLine(int typeCode, const Text& quantity, const Text& picture, const Text& speed, int actionCode,
                 const Text& effect, const Text& x, const Text& y) {
    return std::to_wstring(typeCode) + L' ' + quantity + L' ' + picture + L' ' + speed + L' ' +
           std::to_wstring(actionCode) + L' ' + effect + L' ' + x + L' ' + y;
}

// The limit itself is already outside: with 620, the value 619 passes while 620 and -1 give the
// warning.
Text PositionWarning(const Text& text, long limit, const Text& warning) {
    const long value = ReadInteger(text);
    if (value < 0 || value >= limit) return warning;
    return Text();
}

Text Elements::Create(const ElementFields& fields) {
    const Text pasted = ControlCharacterWarning({{L"Type", fields.type},
                                                 {L"Quantity", fields.quantity},
                                                 {L"Picture", fields.picture},
                                                 {L"Speed", fields.speed},
                                                 {L"Action", fields.action},
                                                 {L"Sound Effect", fields.effect},
                                                 {L"Initial Position x", fields.x},
                                                 {L"Initial Position y", fields.y}});
    if (!pasted.empty()) return pasted;
    if (fields.effect.empty() || fields.picture.empty()) return kMissingFields;
    // levels reaches 0 once the third level is closed, and then no element can be added. The test
    // of j here is why the result of AddElement can be ignored below.
    if (levels <= 0 || j >= kElementLines) return kTenObjects;

    long q = 0;
    if (!ReadWholeNumber(fields.quantity, q) || q < 1) return kBadQuantity;
    const int actionCode = ActionCode(fields.action);
    if (actionCode < 0) return kBadAction;
    const int typeCode = TypeCode(fields.type);
    if (typeCode < 0) return kBadType;

    // A position off the screen is written as typed: an element may start outside and move in.
    // Only a text that is no number is refused, since the player would misread the line.
    if (!IsSignedNumber(fields.x)) return kXNotNumber;
    if (!IsSignedNumber(fields.y)) return kYNotNumber;

    // The quantity may use up exactly what is left: with num at 4, a quantity of 4 is accepted and
    // 5 is refused. Passing this test also bounds q by 10, so the cast to int below loses nothing.
    if (num - q < 0) return kTenObjects;

    AddElement(ElementLine(typeCode, fields.quantity, fields.picture, fields.speed, actionCode, fields.effect, fields.x,
                           fields.y),
               static_cast<int>(q));
    return Text();
}

Text Elements::NewLevel(const LevelFields& fields) {
    const Text pasted = ControlCharacterWarning({{L"Level Duration minutes", fields.minutes},
                                                 {L"Level Duration seconds", fields.seconds},
                                                 {L"Show elements", fields.shown},
                                                 {L"Time", fields.time},
                                                 {L"Music Game", fields.music}});
    if (!pasted.empty()) return pasted;
    // num above 9: nothing was added to the open level yet.
    if (levels <= 0 || num > kObjectsPerLevel - 1) return kThreeLevels;
    CloseLevel(LevelLine(fields.minutes, fields.seconds, fields.shown, fields.time), fields.music);
    return Text();
}

bool Elements::AddElement(const Text& line, int q) {
    if (j >= kElementLines) return false;
    i = q;
    // num counts objects while j counts lines: a quantity of 3 takes three from num but fills one
    // line of conf.
    num -= q;
    conf[j] = line;
    ++j;
    return true;
}

void Elements::CloseLevel(const Text& levelLine, const Text& music) {
    // levels counts down while the tables fill upwards: 3, 2 and 1 levels left give the indexes 0,
    // 1 and 2.
    const int k = kLevelCount - levels;
    if (k < 0 || k >= kLevelCount) return;
    // acc is the value of j when the previous level was closed. Closing at j 4 and then at j 7
    // records 4 and 3 lines, so acc must be updated after this line.
    v_levels[k] = j - acc;
    tp[2 * k] = levelLine;
    tp[2 * k + 1] = music;
    acc = j;
    --levels;
    num = kObjectsPerLevel;
    i = 0;
}

// Elements added since the last CloseLevel are left out, because their level still has a count of
// 0 in v_levels.
std::vector<Text> ActivityLines(const Author& author, const Elements& elements) {
    std::vector<Text> lines;
    lines.push_back(author.str_name + L' ' + author.str_surname + L' ' + author.str_surname2);
    lines.push_back(author.str_title);
    lines.push_back(author.str_mus_menu);

    int first = 0;
    for (int k = 0; k < kLevelCount; ++k) {
        const int n = elements.v_levels[k];
        if (n != 0) {
            // The count covers the level line and the music line as well: a level with 4 element
            // lines is announced as 6.
            lines.push_back(std::to_wstring(n + 2));
            lines.push_back(elements.tp[2 * k]);
            lines.push_back(elements.tp[2 * k + 1]);
            for (int line = first; line < first + n && line < kElementLines; ++line)
                lines.push_back(elements.conf[line]);
        }
        // conf holds the lines of all levels one after another, so the next level starts where
        // this one ends.
        first += n;
    }
    return lines;
}

bool EncodeLines(const std::vector<Text>& lines, std::string& bytes, std::string& reason) {
    std::string encoded;
    // One state serves the whole text, since an encoding with shift states depends on the
    // characters written before.
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const Text& line : lines) {
        for (wchar_t c : line) {
            const std::size_t size = std::wcrtomb(buffer, c, &state);
            if (size == static_cast<std::size_t>(-1)) {
                char code[16];
                std::snprintf(code, sizeof code, "U+%04lX", static_cast<unsigned long>(c));
                reason = std::string("the character ") + code + " cannot be written in the system's character encoding";
                return false;
            }
            encoded.append(buffer, size);
        }
        encoded += "\r\n";
    }
    // Reached only when every character could be encoded, so a failure leaves bytes as the caller
    // passed it.
    bytes.swap(encoded);
    return true;
}

bool WriteActivityFile(const std::string& folder, const Author& author, const Elements& elements, std::string& reason) {
    std::string bytes;
    // Encoding comes before the file is touched, so a character that cannot be written leaves an
    // existing activity as it was.
    if (!EncodeLines(ActivityLines(author, elements), bytes, reason)) return false;

    const std::string target = folder + "/game";
    const files::WriteResult written = files::replaceFile(target, bytes, files::InPlace::Truncate);
    if (written) return true;
    const char* what = written.outcome == files::WriteResult::NotOpened ? "cannot open " : "cannot write ";
    reason = what + target + ": " + std::strerror(written.error);
    return false;
}

}  // namespace tovel
