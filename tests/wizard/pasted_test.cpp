// SPDX-License-Identifier: MIT
// Text pasted into a field can carry line breaks that a single-line field keeps; none may reach the
// activity file, where each would start a line the player reads as something else.
#include <algorithm>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "GuiSupport.h"

namespace {

const wxString kApp = "/home/ann/games/demo/playgame_v1.exe";

enum class Button { Ok, Create, NewLevel };

struct PastedCase {
    const char* name;
    const char* control;  // window name of the field
    Button button;
    const char* field;  // as the warning names it
    const char* pasted;
    const char* fixed;  // the same field without the break, accepted
    const char* line;   // the line of the activity file that then holds it
};

std::ostream& operator<<(std::ostream& out, const PastedCase& c) { return out << c.name; }

wxString Refusal(const char* field) {
    return wxString(field) + " must not hold a line break or another control character";
}

// Through the clipboard, as a teacher pastes: GTK's single-line fields keep what they are given.
void Paste(wxTextEntry* field, const wxString& text) {
    ASSERT_NE(field, nullptr);
    // GTK asks the X server for the clipboard's text and inserts it when the answer comes back;
    // the first request of a run can go unanswered while the clipboard's ownership settles.
    for (int attempt = 0; attempt < 20 && field->GetValue() != text; ++attempt) {
        ASSERT_TRUE(wxTheClipboard->Open());
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
        field->SelectAll();
        field->Paste();
        for (int turn = 0; turn < 100 && field->GetValue() != text; ++turn) {
            wxTheApp->Yield(true);
            wxMilliSleep(2);
        }
    }
    ASSERT_EQ(field->GetValue(), text) << "the field did not take the pasted text";
}

wxTextEntry* Field(wxWindow& page, const char* name) {
    return dynamic_cast<wxTextEntry*>(wxWindow::FindWindowByName(name, &page));
}

class PastedLineBreak : public WizardTest, public testing::WithParamInterface<PastedCase> {};

}  // namespace

TEST_P(PastedLineBreak, IsRefusedAtTheButtonNamingTheField) {
    const PastedCase& c = GetParam();
    Answer({kApp});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        Answer({"/home/ann/games/demo/img/a", "/home/ann/games/demo/snd/a.wav"});
        Click(objects.picture);
        Click(objects.effect);
        if (c.button == Button::Create) {
            Paste(Field(objects, c.control), c.pasted);
            wxTEST_DIALOG(Click(objects.create), ExpectWarning(Refusal(c.field), &objects));
            EXPECT_EQ(objects.tables.j, 0);
            EXPECT_EQ(Label(objects.count_obj), "10");
            Paste(Field(objects, c.control), c.fixed);
        }
        Click(objects.create);
        ASSERT_EQ(objects.tables.j, 1) << "the field without the break is taken";
        if (c.button == Button::NewLevel) {
            Paste(Field(objects, c.control), c.pasted);
            wxTEST_DIALOG(Click(objects.level), ExpectWarning(Refusal(c.field), &objects));
            EXPECT_EQ(objects.tables.levels, 3);
            EXPECT_EQ(objects.tables.tp[0], L"");
            EXPECT_EQ(Label(objects.WxStaticText15), "3");
            EXPECT_EQ(Label(objects.count_obj), "9");
            Paste(Field(objects, c.control), c.fixed);
        }
        Click(objects.level);
        EXPECT_EQ(objects.tables.levels, 2);
        Click(objects.back);
    });
    if (c.button == Button::Ok) {
        Paste(Field(*page, c.control), c.pasted);
        wxTEST_DIALOG(Click(page->ok), ExpectWarning(Refusal(c.field), page));
        EXPECT_FALSE(GameWritten());
        EXPECT_FALSE(AuthorPageGone());
        EXPECT_EQ(page->author.str_name, L"") << "nothing is copied";
        Paste(Field(*page, c.control), c.fixed);
    }
    Click(page->ok);
    ASSERT_TRUE(GameWritten());
    const std::string game = GameFile();
    EXPECT_EQ(std::count(game.begin(), game.end(), '\n'), 7) << "seven lines: " << game;
    EXPECT_EQ(std::count(game.begin(), game.end(), '\r'), 7) << "each ended by CR LF: " << game;
    EXPECT_NE(("\n" + game).find(std::string("\n") + c.line + "\r\n"), std::string::npos) << game;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PastedLineBreak,
    testing::Values(PastedCase{"NameTextField", "name", Button::Ok, "Name", "Alex\nEvil", "Alex Evil", "Alex Evil  "},
                    PastedCase{"SecondSurnameCarriageReturn", "surname2", Button::Ok, "Second surname", "Rivers\r\n",
                               "Rivers", "  Rivers"},
                    PastedCase{"ActionComboBox", "action", Button::Create, "Action", "Live\nCount", "Live",
                               "2 1 img/a 1 1 snd/a.wav 0 0"},
                    PastedCase{"QuantityComboBox", "num_obj", Button::Create, "Quantity", "2\n", "2",
                               "2 2 img/a 1 0 snd/a.wav 0 0"},
                    PastedCase{"PositionTextField", "ini_px", Button::Create, "Initial Position x", "10\t0", "100",
                               "2 1 img/a 1 0 snd/a.wav 100 0"},
                    PastedCase{"TimeTextField", "time", Button::NewLevel, "Time", "10\n00", "1000", "1 0 1 1000"},
                    PastedCase{"MinutesComboBox", "min", Button::NewLevel, "Level Duration minutes", "1\n2", "12",
                               "12 0 1 1000"},
                    PastedCase{"ShownComboBox", "elem", Button::NewLevel, "Show elements", "\n3", "3", "1 0 3 1000"}),
    [](const testing::TestParamInfo<PastedCase>& info) { return std::string(info.param.name); });

// A chosen file or folder whose name holds a line break would split its line just the same.
TEST_F(WizardTest, ChosenPathWithALineBreakIsRefusedAtTheButton) {
    Answer({kApp, "/home/ann/games/demo/img/title\n.png"});
    Click(page->pathapp);
    Click(page->title);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        Answer({"/home/ann/games/demo/img/a\nb", "/home/ann/games/demo/snd/a.wav"});
        Click(objects.picture);
        Click(objects.effect);
        wxTEST_DIALOG(Click(objects.create), ExpectWarning(Refusal("Picture"), &objects));
        EXPECT_EQ(objects.tables.j, 0);
        Answer({"/home/ann/games/demo/img/a", "/home/ann/games/demo/snd/level\n1.wav"});
        Click(objects.picture);
        Click(objects.create);
        Click(objects.mus_game);
        wxTEST_DIALOG(Click(objects.level), ExpectWarning(Refusal("Music Game"), &objects));
        EXPECT_EQ(objects.tables.levels, 3);
        Answer({"/home/ann/games/demo/snd/level1.wav"});
        Click(objects.mus_game);
        Click(objects.level);
        Click(objects.back);
    });
    wxTEST_DIALOG(Click(page->ok), ExpectWarning(Refusal("Initial Picture"), page));
    EXPECT_FALSE(GameWritten());
    Answer({"/home/ann/games/demo/img/title.png"});
    Click(page->title);
    Click(page->ok);
    EXPECT_EQ(GameFile(),
              "  \r\nimg/title.png\r\n\r\n3\r\n1 0 1 1000\r\nsnd/level1.wav\r\n2 1 img/a 1 0 snd/a.wav 0 0\r\n");
}
