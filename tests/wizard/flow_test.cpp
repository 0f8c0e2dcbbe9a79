// SPDX-License-Identifier: MIT
#include <cstring>

#include "GuiSupport.h"
#include "WorkedExample.h"

namespace {

// More than one check expects these texts, so a message reworded in the pages has to change here
// as well.
const char* const kNoApplication = "You must initialize first application path";
const char* const kNoObject = "You must create at least 1 object";
// Two refusals share this text: a Create beyond the 10 elements of a level, and a Create after the
// third level, when the count label reads 10 again.
const char* const kTenObjects = "You only can create 10 objects";
// Also expected when New Level is pressed on a level that has no element yet, however many levels
// are left.
const char* const kThreeLevels = "You only can create 3 levels";

const wxString kApp = "/home/ann/games/demo/playgame_v1.exe";  // a 15-character name: paths come out relative

// Picture folder and sound effect, so that "Create" has what it needs.
void ChooseMedia(ObjectsDlg& objects) {
    // The picture is asked for first, so callers queue the picture folder before the sound file in
    // Answer; swapped answers would end up in the wrong fields.
    Click(objects.picture);
    Click(objects.effect);
}

// The other fields keep what they held, so repeated calls define further elements with the same
// media and position. A test that expects a refusal wraps the whole call in wxTEST_DIALOG, because
// the click raises the warning.
void Create(ObjectsDlg& objects, const wxString& quantity) {
    Choose(objects.num_obj, quantity);
    Click(objects.create);
}

}  // namespace

TEST_F(WizardTest, NothingGoesOnWithoutAPlayerProgram) {
    // A real warning box would block the test; wxTEST_DIALOG answers it, and reports a failure if
    // it does not appear.
    wxTEST_DIALOG(Click(page->next), ExpectWarning(kNoApplication, page));
    EXPECT_EQ(page->od, nullptr);
    wxTEST_DIALOG(Click(page->title), ExpectWarning(kNoApplication, page));
    EXPECT_TRUE(wildcards.empty()) << "no chooser opens";

    // OK asks for an object, not for the application path, although both are lacking here.
    wxTEST_DIALOG(Click(page->ok), ExpectWarning(kNoObject, page));
    EXPECT_FALSE(GameWritten());
    EXPECT_FALSE(AuthorPageGone());
}

TEST_F(WizardTest, AuthorChoosersStoreAndShowTheirPaths) {
    // Menu music before the player program: nothing to shorten against.
    Answer({"/home/ann/games/demo/snd/menu.ogg"});
    // The music chooser opens even without an application path, but the answer is dropped: both
    // the stored path and the label stay empty.
    Click(page->mus_opt);
    EXPECT_EQ(page->author.str_mus_menu, L"");
    EXPECT_EQ(Label(page->WxStaticText9), "");

    // Answers are used up in the order of the clicks below: player program, title picture, menu
    // music.
    Answer({kApp, "/home/ann/games/demo/img/title.png", "/home/ann/games/demo/snd/menu.ogg"});
    Click(page->pathapp);
    Click(page->title);
    Click(page->mus_opt);
    EXPECT_EQ(page->author.path_app, kApp.ToStdWstring());
    EXPECT_EQ(Label(page->WxStaticText2), kApp);
    // Media paths lose the folder of the player program: without "/home/ann/games/demo/" the title
    // becomes "img/title.png". The program's own path above stays absolute.
    EXPECT_EQ(page->author.str_title, L"img/title.png");
    EXPECT_EQ(Label(page->WxStaticText4), "img/title.png");
    EXPECT_EQ(page->author.str_mus_menu, L"snd/menu.ogg");
    EXPECT_EQ(Label(page->WxStaticText9), "snd/menu.ogg");

    const wxString music = "(*.wav)|*.wav|(*.ogg)|*.ogg|(*.mod)|*.mod|(*.xm)|*.xm";
    // Four entries for four choosers: the fruitless music choice at the start counts too, then
    // program, picture and music.
    EXPECT_EQ(wildcards,
              (std::vector<wxString>{music, "(*.exe)|*.exe", "(*.bmp)|*.bmp|(*.jpg)|*.jpg|(*.png)|*.png", music}));
    for (const wxDialog* chooser : choosersUsed) EXPECT_EQ(chooser, page->WxOpenFileDialog1) << "one chooser per page";
}

TEST_F(WizardTest, CancelledChoosersChangeNothing) {
    // One chooser serves every button of the author page, so it may still hold the path of an
    // earlier choice. Cancelling must therefore leave the stored path alone, whether that is empty
    // or already set.
    Cancel();
    Click(page->pathapp);
    EXPECT_EQ(page->author.path_app, L"");
    wxTEST_DIALOG(Click(page->next), ExpectWarning(kNoApplication, page));

    Answer({kApp, "/home/ann/games/demo/img/title.png"});
    Click(page->pathapp);
    Click(page->title);
    // The title picture was the last accepted answer, so a handler that read the chooser's path
    // after a cancel would store a picture as menu music.
    Cancel();
    Click(page->mus_opt);
    EXPECT_EQ(page->author.str_mus_menu, L"") << "not the title picture";
    EXPECT_EQ(Label(page->WxStaticText9), "");
    Cancel();
    Click(page->pathapp);
    EXPECT_EQ(page->author.path_app, kApp.ToStdWstring());
    Cancel();
    Click(page->title);
    EXPECT_EQ(page->author.str_title, L"img/title.png");
    EXPECT_EQ(Label(page->WxStaticText4), "img/title.png");

    OnNewElementsPage([&](ObjectsDlg& objects) {
        Answer({"/home/ann/games/demo/img/bird", "/home/ann/games/demo/snd/pop.wav"});
        ChooseMedia(objects);
        Cancel();
        Click(objects.picture);
        Cancel();
        Click(objects.effect);
        // The same trap on the elements page: the sound effect was chosen last and must not turn
        // into the level music.
        Cancel();
        Click(objects.mus_game);
        EXPECT_EQ(objects.str_picture, "img/bird");
        EXPECT_EQ(Label(objects.WxStaticText13), "img/bird");
        EXPECT_EQ(objects.str_hit_ef, "snd/pop.wav");
        EXPECT_EQ(Label(objects.WxStaticText14), "snd/pop.wav");
        EXPECT_EQ(objects.str_mus_game, "") << "not the sound effect";
        EXPECT_EQ(Label(objects.WxStaticText21), "");
        Click(objects.back);
    });
}

TEST_F(WizardTest, QuantitiesFillALevel) {
    Answer({kApp});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        // No picture or sound effect has been chosen yet, so Create refuses before any element is
        // counted.
        wxTEST_DIALOG(Click(objects.create), ExpectWarning("Missing initialize fields", &objects));
        Answer({"/home/ann/games/demo/img/a", "/home/ann/games/demo/snd/a.wav"});
        ChooseMedia(objects);

        // The label shows how many elements the level can still take, and quantities count, not
        // presses of Create: 10 - 5 - 5 = 0 after two presses.
        Create(objects, "5");
        EXPECT_EQ(Label(objects.count_obj), "5");
        Create(objects, "5");
        EXPECT_EQ(Label(objects.count_obj), "0");
        // With nothing left even a quantity of 1 is too many, and the refusal must leave the
        // tables as they were, not just the label.
        wxTEST_DIALOG(Create(objects, "1"), ExpectWarning(kTenObjects, &objects));
        EXPECT_EQ(Label(objects.count_obj), "0");
        EXPECT_EQ(objects.tables.num, 0);
        EXPECT_EQ(objects.tables.j, 2);

        // New Level gives the count back its 10 and takes one from the levels left, 3 to 2, so the
        // next Create is accepted again.
        Click(objects.level);
        EXPECT_EQ(Label(objects.count_obj), "10");
        EXPECT_EQ(Label(objects.WxStaticText15), "2");
        Create(objects, "1");
        EXPECT_EQ(Label(objects.count_obj), "9");
        Click(objects.back);
    });
}

TEST_F(WizardTest, AtMostThreeLevelsEachWithAnElement) {
    Answer({kApp});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        // Nothing has been created, so the level cannot be closed and all three levels remain.
        wxTEST_DIALOG(Click(objects.level), ExpectWarning(kThreeLevels, &objects));
        EXPECT_EQ(Label(objects.WxStaticText15), "3");
        Answer({"/home/ann/games/demo/img/a", "/home/ann/games/demo/snd/a.wav"});
        ChooseMedia(objects);

        // Each round fills a level with 2 of 10 elements and closes it, leaving 2, 1 and then 0
        // levels. The second press in a round finds the fresh level empty and must not use up
        // another one.
        for (const char* left : {"2", "1", "0"}) {
            Create(objects, "2");
            EXPECT_EQ(Label(objects.count_obj), "8");
            Click(objects.level);
            EXPECT_EQ(Label(objects.WxStaticText15), left);
            EXPECT_EQ(Label(objects.count_obj), "10");
            wxTEST_DIALOG(Click(objects.level), ExpectWarning(kThreeLevels, &objects));
            EXPECT_EQ(Label(objects.WxStaticText15), left);
        }
        // The count label is back at 10, yet all three levels are used, so Create has to refuse on
        // the levels and not on the count.
        wxTEST_DIALOG(Create(objects, "1"), ExpectWarning(kTenObjects, &objects));
        EXPECT_EQ(Label(objects.count_obj), "10");
        Click(objects.back);
    });
}

TEST_F(WizardTest, FieldTextsReachTheirWorkingCopies) {
    Answer({kApp});
    Click(page->pathapp);
    // Each choice reaches its working copy at once, without Create or New Level being pressed.
    OnNewElementsPage([&](ObjectsDlg& objects) {
        Choose(objects.type, "Vertical");
        Choose(objects.num_obj, "4");
        Choose(objects.action, "FlipV");
        Choose(objects.vel, "-7");
        Choose(objects.min, "3");
        Choose(objects.sec, "30");
        EXPECT_EQ(objects.str_type, "Vertical");
        EXPECT_EQ(objects.str_num, "4");
        EXPECT_EQ(objects.str_action, "FlipV");
        EXPECT_EQ(objects.str_vel, "-7");
        EXPECT_EQ(objects.str_min, "3");
        EXPECT_EQ(objects.str_sec, "30");
        Click(objects.back);
    });
}

// Two checks with different rules: Enter warns about values outside the picture range, while
// Create takes any whole number, in range or not, and refuses only text that is not one.
TEST_F(WizardTest, PositionWarnsOnEnterAndIsWrittenAsTyped) {
    const wxString xNotNumber = "Initial Position x must be a whole number from -2147483648 to 2147483647";
    const wxString yNotNumber = "Initial Position y must be a whole number from -2147483648 to 2147483647";
    Answer({kApp});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        Answer({"/home/ann/games/demo/img/a", "/home/ann/games/demo/snd/a.wav"});
        ChooseMedia(objects);

        objects.ini_px->SetValue("700");
        wxTEST_DIALOG(PressEnter(objects.ini_px), ExpectWarning("Must be between 0 and 620", &objects));
        EXPECT_EQ(objects.str_px, "0");
        EXPECT_EQ(objects.ini_px->GetValue(), "700") << "the field keeps its text";
        // Create does not repeat the range check, so 700 is accepted here and turns up in the file
        // at the end.
        Click(objects.create);
        EXPECT_EQ(objects.str_px, "700") << "Create reads the field again";
        EXPECT_EQ(Label(objects.count_obj), "9");

        objects.ini_px->SetValue("619");
        PressEnter(objects.ini_px);
        EXPECT_EQ(objects.str_px, "619");
        objects.ini_py->SetValue("420");
        // The limit itself is refused: 420 already warns, as does -5 on the other side.
        wxTEST_DIALOG(PressEnter(objects.ini_py), ExpectWarning("Must be between 0 and 420", &objects));
        EXPECT_EQ(objects.str_py, "0");
        objects.ini_py->SetValue("-5");
        wxTEST_DIALOG(PressEnter(objects.ini_py), ExpectWarning("Must be between 0 and 420", &objects));
        Click(objects.create);
        EXPECT_EQ(Label(objects.count_obj), "8");

        // Text that is no number would spoil the line the player reads.
        objects.ini_py->SetValue("abc");
        // No warning is expected, because the text counts as 0 and 0 lies in the range; the
        // working copy still takes the text as typed. Only Create catches it.
        PressEnter(objects.ini_py);
        EXPECT_EQ(objects.str_py, "abc") << "reads as 0 on Enter";
        wxTEST_DIALOG(Click(objects.create), ExpectWarning(yNotNumber, &objects));
        objects.ini_py->SetValue("419");
        // The y field is valid again, so the x field alone causes the next warning. "6 20" starts
        // with a digit but is not one whole number.
        objects.ini_px->SetValue("6 20");
        wxTEST_DIALOG(Click(objects.create), ExpectWarning(xNotNumber, &objects));
        EXPECT_EQ(objects.tables.j, 2);
        EXPECT_EQ(Label(objects.count_obj), "8");

        objects.ini_px->SetValue("619");
        Click(objects.create);
        Click(objects.level);
        Click(objects.back);
    });
    Click(page->ok);
    // The number before a level counts the lines that follow it: the duration line, the music line
    // (empty here) and three elements make 5. The first line holds three empty names joined by two
    // spaces.
    EXPECT_EQ(GameFile(),
              "  \r\n\r\n\r\n5\r\n1 0 1 1000\r\n\r\n"
              "2 1 img/a 1 0 snd/a.wav 700 0\r\n"
              "2 1 img/a 1 0 snd/a.wav 619 -5\r\n"
              "2 1 img/a 1 0 snd/a.wav 619 419\r\n");
}

TEST_F(WizardTest, CreateRefusesWhatThePlayerCannotRead) {
    Answer({kApp});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        Answer({"/home/ann/games/demo/img/a", "/home/ann/games/demo/snd/a.wav"});
        ChooseMedia(objects);
        const wxString badQuantity = "Quantity must be a whole number of at least 1";
        // The quantity box accepts typed text, so values outside its list can reach Create. Words,
        // zero, negative numbers and an empty field are all refused, and the count stays at 10.
        for (const char* quantity : {"abc", "0", "-2", ""}) {
            wxTEST_DIALOG(Create(objects, quantity), ExpectWarning(badQuantity, &objects));
            EXPECT_EQ(Label(objects.count_obj), "10") << quantity;
        }
        // A valid quantity comes first, so that the action is what Create objects to.
        Choose(objects.num_obj, "1");
        Choose(objects.action, "Jump");
        wxTEST_DIALOG(Click(objects.create), ExpectWarning("Action must be Count, Live, FlipV or FlipH", &objects));
        EXPECT_EQ(objects.tables.j, 0);
        EXPECT_FALSE(objects.tables.HasElement());

        Choose(objects.action, "FlipH");
        Choose(objects.type, "Static");
        Click(objects.create);
        // The action is written as its place in the list counted from 0: Count, Live, FlipV,
        // FlipH, hence 3 for FlipH.
        EXPECT_EQ(objects.tables.conf[0], L"2 1 img/a 1 3 snd/a.wav 0 0");
        Click(objects.back);
    });
}

TEST_F(WizardTest, BackThenNextStartsAnEmptyPageWhoseDataAloneIsWritten) {
    Answer({kApp});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        Answer({"/home/ann/games/demo/img/old", "/home/ann/games/demo/snd/old.wav"});
        ChooseMedia(objects);
        Create(objects, "3");
        Click(objects.level);
        Click(objects.back);
    });
    // An ASSERT, because the next lines use the pointer and would crash on null.
    ASSERT_NE(page->od, nullptr);
    EXPECT_FALSE(page->od->IsShown());
    EXPECT_TRUE(page->od->tables.HasElement()) << "the page lives on behind the author page";

    OnNewElementsPage([&](ObjectsDlg& objects) {
        EXPECT_EQ(Label(objects.count_obj), "10");
        EXPECT_EQ(Label(objects.WxStaticText15), "3");
        EXPECT_EQ(objects.str_picture, "");
        EXPECT_FALSE(objects.tables.HasElement());
        Click(objects.back);
    });
    // The author page now refers to the second page, which is empty; the three elements of the
    // first must not count any more.
    wxTEST_DIALOG(Click(page->ok), ExpectWarning(kNoObject, page));
    EXPECT_FALSE(GameWritten());

    OnNewElementsPage([&](ObjectsDlg& objects) {
        Answer({"/home/ann/games/demo/img/new", "/home/ann/games/demo/snd/new.wav"});
        ChooseMedia(objects);
        Create(objects, "2");
        Click(objects.level);
        Click(objects.back);
    });
    Click(page->ok);
    // Only the third page's element is written, with its quantity of 2 as the second number and no
    // trace of the "old" media.
    EXPECT_EQ(GameFile(), "  \r\n\r\n\r\n3\r\n1 0 1 1000\r\n\r\n2 2 img/new 1 0 snd/new.wav 0 0\r\n");
    EXPECT_TRUE(AuthorPageGone());
}

TEST_F(WizardTest, ClosedElementsPageIsForgotten) {
    Answer({kApp});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        Answer({"/home/ann/games/demo/img/a", "/home/ann/games/demo/snd/a.wav"});
        ChooseMedia(objects);
        Create(objects, "1");
        Click(objects.level);
        // Unlike Back, which hides the page and keeps its data for OK, closing throws the page and
        // its elements away.
        objects.Close();
#ifndef __WXMSW__
        // wxMSW counts the page modal until its loop has returned; the checks after it show that it did.
        EXPECT_FALSE(objects.IsModal()) << "closing ends the modal run";
#endif
        // The page is still used after Close, so it has to outlive this callback even though it is
        // already hidden.
        EXPECT_FALSE(objects.IsShown());
    });
    EXPECT_EQ(page->od, nullptr);
    // A modal page disables its parent while it runs; the author page must be usable again
    // afterwards.
    EXPECT_TRUE(page->IsEnabled());
    wxTEST_DIALOG(Click(page->ok), ExpectWarning(kNoObject, page));
    EXPECT_FALSE(GameWritten());
    EXPECT_FALSE(AuthorPageGone());
}

TEST_F(WizardTest, AuthorPageCloseBoxEndsWithoutWriting) {
    Answer({kApp});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        Answer({"/home/ann/games/demo/img/a", "/home/ann/games/demo/snd/a.wav"});
        ChooseMedia(objects);
        Create(objects, "1");
        Click(objects.level);
        Click(objects.back);
    });
    // The elements page holds a complete level, so OK would write a game at this point; closing
    // must not.
    page->Close();
    EXPECT_TRUE(AuthorPageGone());
    EXPECT_FALSE(GameWritten());
}

TEST_F(WizardTest, NamesAreReadWhenOkIsPressed) {
    // This name is replaced after the elements page is done, so a copy taken when Next was pressed
    // would show up as "Old" in the file.
    page->name->SetValue("Old");
    Answer({kApp});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        Answer({"/home/ann/games/demo/img/a", "/home/ann/games/demo/snd/a.wav"});
        ChooseMedia(objects);
        Create(objects, "1");
        Click(objects.level);
        Click(objects.back);
    });
    page->name->SetValue("Mary Ann");
    page->surname->SetValue("de la");
    page->surname2->SetValue("Cruz");
    Click(page->ok);
    // "Mary Ann de la Cruz" has 19 characters, and the line end makes 21. Spaces inside a name are
    // kept.
    EXPECT_EQ(GameFile().substr(0, 21), "Mary Ann de la Cruz\r\n");
}

TEST_F(WizardTest, FailedWriteKeepsEverythingForAnotherTry) {
    Answer({kApp});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        Answer({"/home/ann/games/demo/img/a", "/home/ann/games/demo/snd/a.wav"});
        ChooseMedia(objects);
        Create(objects, "1");
        Click(objects.level);
        Click(objects.back);
    });
    page->name->SetValue("Ann");
    // A folder named "game" cannot be written.
    std::filesystem::create_directory(folder_.file("game"));
    // A file inside keeps the folder from being removed as an empty one, so the name stays
    // blocked.
    folder_.write("game/keep", "x");
    const std::string reason = "The activity could not be written to \"game\": cannot open ./game: ";
    wxTEST_DIALOG(Click(page->ok),
                  ExpectWarning(reason + std::strerror(kFolderRefusal), page).Describe("write failure"));
    EXPECT_FALSE(AuthorPageGone());
    // Nothing else may be left beside the folder, such as a half-written file from the failed
    // attempt.
    EXPECT_EQ(folder_.names(), std::set<std::string>{"game"});
    EXPECT_EQ(page->name->GetValue(), "Ann");

    // With the obstacle gone, a second press of OK must succeed from the data still held, without
    // anything being entered again.
    std::filesystem::remove_all(folder_.file("game"));
    Click(page->ok);
    EXPECT_EQ(GameFile(), "Ann  \r\n\r\n\r\n3\r\n1 0 1 1000\r\n\r\n2 1 img/a 1 0 snd/a.wav 0 0\r\n");
    EXPECT_TRUE(AuthorPageGone());
}

TEST_F(WizardTest, WorkedExampleThroughThePages) {
    page->name->SetValue("Alex");
    page->surname->SetValue("Stone");
    page->surname2->SetValue("Rivers");
    Answer({example::kApp, example::kTitle, example::kMenuMusic});
    Click(page->pathapp);
    Click(page->title);
    Click(page->mus_opt);

    // Fills in one element but neither chooses its media nor presses Create. Positions are set
    // without Enter, which is enough because Create reads both fields itself.
    auto define = [](ObjectsDlg& objects, const example::Element& element) {
        Choose(objects.type, element.type);
        Choose(objects.num_obj, element.quantity);
        Choose(objects.vel, element.speed);
        Choose(objects.action, element.action);
        objects.ini_px->SetValue(element.x);
        objects.ini_py->SetValue(element.y);
    };
    OnNewElementsPage([&](ObjectsDlg& objects) {
        // The level music is clicked before ChooseMedia, so its path leads the queue, followed by
        // picture folder and sound effect.
        Answer({example::kLevel1Music, example::kBird.folder, example::kBird.effect});
        Click(objects.mus_game);
        ChooseMedia(objects);
        define(objects, example::kBird);
        Click(objects.create);
        Answer({example::kTree.folder, example::kTree.effect});
        ChooseMedia(objects);
        define(objects, example::kTree);
        Click(objects.create);
        Choose(objects.min, "1");
        Choose(objects.sec, "30");
        Choose(objects.elem, "3");
        objects.time->SetValue("1000");
        Click(objects.level);

        Answer({example::kLevel2Music, example::kStar.folder, example::kStar.effect});
        Click(objects.mus_game);
        ChooseMedia(objects);
        define(objects, example::kStar);
        Click(objects.create);
        Choose(objects.min, "2");
        Choose(objects.sec, "0");
        Choose(objects.elem, "5");
        objects.time->SetValue("500");
        Click(objects.level);
        // Two of the three levels are closed, which leaves 1.
        EXPECT_EQ(Label(objects.WxStaticText15), "1");
        Click(objects.back);
    });
    Click(page->ok);
    EXPECT_EQ(GameFile(), example::kFile);
    EXPECT_TRUE(AuthorPageGone());
}

TEST_F(WizardTest, LevelMusicAndFieldsCarryOverToTheNextLevel) {
    Answer({kApp});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        Answer({"/home/ann/games/demo/snd/level.xm", "/home/ann/games/demo/img/a", "/home/ann/games/demo/snd/a.wav"});
        Click(objects.mus_game);
        ChooseMedia(objects);
        Choose(objects.min, "4");
        Choose(objects.elem, "7");
        Create(objects, "1");
        Click(objects.level);
        // Nothing is chosen for the second level: music, media, duration and element settings must
        // still be those of the first, so both levels come out identical in the file.
        Create(objects, "1");
        Click(objects.level);
        Click(objects.back);
    });
    Click(page->ok);
    EXPECT_EQ(GameFile(),
              "  \r\n\r\n\r\n"
              "3\r\n4 0 7 1000\r\nsnd/level.xm\r\n2 1 img/a 1 0 snd/a.wav 0 0\r\n"
              "3\r\n4 0 7 1000\r\nsnd/level.xm\r\n2 1 img/a 1 0 snd/a.wav 0 0\r\n");
}
