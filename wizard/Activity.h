// SPDX-License-Identifier: MIT
#ifndef TOVEL_ACTIVITY_H
#define TOVEL_ACTIVITY_H

#include <initializer_list>
#include <string>
#include <vector>

namespace tovel {

// Wide texts, so that every length the activity depends on counts characters, not bytes.
using Text = std::wstring;

extern const wchar_t* const kMissingFields;
extern const wchar_t* const kTenObjects;
extern const wchar_t* const kThreeLevels;
extern const wchar_t* const kBadQuantity;
extern const wchar_t* const kBadAction;
extern const wchar_t* const kBadType;
extern const wchar_t* const kBadX;
extern const wchar_t* const kBadY;
extern const wchar_t* const kXNotNumber;
extern const wchar_t* const kYNotNumber;

constexpr int kLevelCount = 3;

// A text and the name of the field it comes from, as the page shows it.
struct NamedText {
    const wchar_t* field;
    const Text& text;
};

// Empty when no text holds a line break or another control character; otherwise the warning,
// naming the first field that does. Every text becomes part of one line of the activity file.
Text ControlCharacterWarning(std::initializer_list<NamedText> texts);

constexpr int kObjectsPerLevel = 10;
constexpr int kElementLines = 30;
constexpr long kXLimit = 620;
constexpr long kYLimit = 420;

// Drops the first length(app) - 15 characters of path; the player program finds its files by this rule.
Text ShortenedPath(const Text& path, const Text& app);

// Leading blanks, an optional sign, then decimal digits; 0 when the text does not start with a number.
long ReadInteger(const Text& text);

// True when text is decimal digits and nothing else; value saturates instead of overflowing.
bool ReadWholeNumber(const Text& text, long& value);

// True when text is an optional sign and decimal digits, nothing else, whose value a signed 32-bit
// integer holds: what a player reading a line item by item takes as one number.
bool IsSignedNumber(const Text& text);

// -1 for a text that has no code.
int TypeCode(const Text& type);
int ActionCode(const Text& action);

Text LevelLine(const Text& minutes, const Text& seconds, const Text& shown, const Text& time);
Text ElementLine(int typeCode, const Text& quantity, const Text& picture, const Text& speed, int actionCode,
                 const Text& effect, const Text& x, const Text& y);

// Empty when value is a number from 0 to limit - 1, the warning otherwise.
Text PositionWarning(const Text& text, long limit, const Text& warning);

struct ElementFields {
    Text type;
    Text quantity;
    Text picture;
    Text speed;
    Text action;
    Text effect;
    Text x;
    Text y;
};

struct LevelFields {
    Text minutes;
    Text seconds;
    Text shown;
    Text time;
    Text music;
};

// The element and level tables of one elements page.
struct Elements {
    int i = 0;
    int num = kObjectsPerLevel;
    int j = 0;
    int levels = kLevelCount;
    int acc = 0;
    int v_levels[kLevelCount] = {0, 0, 0};
    Text conf[kElementLines];
    Text tp[10];
    Text app;

    // Both return the warning that refuses the action, or an empty text when it was done.
    Text Create(const ElementFields& fields);
    Text NewLevel(const LevelFields& fields);

    // The caller has checked the level limits; a full table takes nothing more.
    bool AddElement(const Text& line, int q);
    void CloseLevel(const Text& levelLine, const Text& music);

    bool HasElement() const { return !conf[0].empty(); }
};

struct Author {
    Text str_name;
    Text str_surname;
    Text str_surname2;
    Text str_title;
    Text path_app;
    Text str_mus_menu;
};

std::vector<Text> ActivityLines(const Author& author, const Elements& elements);

// Each line in the C library's current locale encoding, followed by CR LF.
bool EncodeLines(const std::vector<Text>& lines, std::string& bytes, std::string& reason);

// Writes folder/game by the shared file replacement rule: where the file can be replaced whole, a
// failure never leaves a partial activity behind; reason says why it failed.
bool WriteActivityFile(const std::string& folder, const Author& author, const Elements& elements, std::string& reason);

}  // namespace tovel

#endif
