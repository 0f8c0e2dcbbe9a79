// SPDX-License-Identifier: MIT
#include "ObjectsDlg.h"

#include <wx/arrstr.h>
#include <wx/icon.h>

#include "Chooser.h"

// Runs the page on which an author defines elements and closes levels. The browse buttons store
// shortened paths in str_ members; Create and New Level read the other controls, convert the texts
// and pass them to tables, which checks and stores them. Each of these two then shows either the
// returned warning or the new counts of what is left. tables.app must be set before browsing,
// because ShortenedPath works from its length and gives an empty text when it is shorter than 15
// characters.
wxBEGIN_EVENT_TABLE(ObjectsDlg, wxDialog)
    EVT_CLOSE(ObjectsDlg::ObjectsDlgClose)
    EVT_BUTTON(ID_BACK, ObjectsDlg::backClick)
    EVT_BUTTON(ID_EFFECT, ObjectsDlg::effectClick)
    EVT_BUTTON(ID_PICTURE, ObjectsDlg::pictureClick)
    EVT_BUTTON(ID_CREATE, ObjectsDlg::createClick)
    EVT_BUTTON(ID_MUS_GAME, ObjectsDlg::mus_gameClick)
    EVT_BUTTON(ID_LEVEL, ObjectsDlg::levelClick1)
    EVT_TEXT_ENTER(ID_INI_PY, ObjectsDlg::ini_pyEnter)
    EVT_TEXT_ENTER(ID_INI_PX, ObjectsDlg::ini_pxEnter)
    EVT_TEXT(ID_SEC, ObjectsDlg::secUpdated)
    EVT_TEXT(ID_MIN, ObjectsDlg::minUpdated)
    EVT_TEXT(ID_ACTION, ObjectsDlg::actionUpdated)
    EVT_TEXT(ID_VEL, ObjectsDlg::velUpdated)
    EVT_TEXT(ID_NUM_OBJ, ObjectsDlg::num_objUpdated)
    EVT_TEXT(ID_TYPE, ObjectsDlg::typeUpdated)
wxEND_EVENT_TABLE()

namespace {

wxArrayString Choices(std::initializer_list<const char*> texts) {
    wxArrayString choices;
    for (const char* text : texts) choices.Add(text);
    return choices;
}

// Both ends are included: Numbers(0, 5) gives six choices.
wxArrayString Numbers(int first, int last) {
    wxArrayString choices;
    for (int value = first; value <= last; ++value) choices.Add(wxString::Format("%d", value));
    return choices;
}

}  // namespace

ObjectsDlg::ObjectsDlg(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxDialog(parent, id, title, pos, size, style) {
    CreateGUIControls();
}

// The controls are children of the dialog, and wxWidgets destroys children with their parent, so
// nothing is deleted here.
ObjectsDlg::~ObjectsDlg() {}

void ObjectsDlg::CreateGUIControls() {
    UsePageLook(this);
    SetSize(8, 8, 396, 409);
    SetTitle("Objects");
    // Centering comes after SetSize because it depends on the final size; it also replaces the
    // position given there.
    Center();
    SetIcon(wxNullIcon);

    // Starts empty and is filled by mus_gameClick with the chosen music path.
    WxStaticText21 = new wxStaticText(this, ID_WXSTATICTEXT21, "", wxPoint(87, 80), wxSize(4, 4), 0, "WxStaticText21");
    WxStaticText20 =
        new wxStaticText(this, ID_WXSTATICTEXT20, "elements", wxPoint(302, 113), wxSize(46, 17), 0, "WxStaticText20");
    WxStaticText19 =
        new wxStaticText(this, ID_WXSTATICTEXT19, "Show", wxPoint(214, 112), wxSize(31, 17), 0, "WxStaticText19");
    elem = new wxComboBox(this, ID_ELEM, "1", wxPoint(251, 109), wxSize(42, 21), Numbers(1, 10), 0, wxDefaultValidator,
                          "elem");
    WxStaticText9 =
        new wxStaticText(this, ID_WXSTATICTEXT9, "ms", wxPoint(353, 219), wxSize(17, 17), 0, "WxStaticText9");
    time = new wxTextCtrl(this, ID_TIME, "1000", wxPoint(301, 219), wxSize(47, 19), 0, wxDefaultValidator, "time");
    // A maximum length of 0 means no limit in wxWidgets.
    time->SetMaxLength(0);
    WxStaticText5 =
        new wxStaticText(this, ID_WXSTATICTEXT5, "Time:", wxPoint(266, 221), wxSize(30, 17), 0, "WxStaticText5");
    // One file dialog serves both the sound effect and the game music. ChooseSound sets its folder
    // and filter before each use.
    WxOpenFileDialog1 = new wxFileDialog(this, "Choose a file", "", "", "*.*", wxFD_OPEN);
    WxDirDialog1 = new wxDirDialog(this, "Choose a directory", "",
                                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxDD_NEW_DIR_BUTTON,
                                   wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
    // GTK's folder chooser drops the name it is created with.
    WxDirDialog1->SetName("wxDirCtrl");
    back = new wxButton(this, ID_BACK, "<< BACK", wxPoint(283, 345), wxSize(93, 22), 0, wxDefaultValidator, "back");
    effect =
        new wxButton(this, ID_EFFECT, "Browse...", wxPoint(30, 266), wxSize(67, 23), 0, wxDefaultValidator, "effect");
    picture =
        new wxButton(this, ID_PICTURE, "Browse...", wxPoint(29, 217), wxSize(69, 24), 0, wxDefaultValidator, "picture");
    create =
        new wxButton(this, ID_CREATE, "Create", wxPoint(265, 169), wxSize(69, 24), 0, wxDefaultValidator, "create");
    mus_game = new wxButton(this, ID_MUS_GAME, "Browse...", wxPoint(15, 109), wxSize(71, 23), 0, wxDefaultValidator,
                            "mus_game");
    level = new wxButton(this, ID_LEVEL, "New Level", wxPoint(273, 27), wxSize(82, 30), 0, wxDefaultValidator, "level");
    WxStaticText18 =
        new wxStaticText(this, ID_WXSTATICTEXT18, "y", wxPoint(355, 265), wxSize(9, 17), 0, "WxStaticText18");
    WxStaticText17 =
        new wxStaticText(this, ID_WXSTATICTEXT17, "x", wxPoint(300, 267), wxSize(9, 17), 0, "WxStaticText17");
    // GTK reports Enter in a text field only to fields that ask for it.
    ini_py = new wxTextCtrl(this, ID_INI_PY, "0", wxPoint(319, 265), wxSize(30, 23), wxTE_PROCESS_ENTER,
                            wxDefaultValidator, "ini_py");
    ini_py->SetMaxLength(0);
    ini_px = new wxTextCtrl(this, ID_INI_PX, "0", wxPoint(265, 265), wxSize(30, 22), wxTE_PROCESS_ENTER,
                            wxDefaultValidator, "ini_px");
    ini_px->SetMaxLength(0);
    WxStaticText16 = new wxStaticText(this, ID_WXSTATICTEXT16, "Initial Position:", wxPoint(190, 267), wxSize(71, 17),
                                      0, "WxStaticText16");
    // The 3 here and the 10 of count_obj repeat the starting values of levels and num in
    // tovel::Elements. They are plain texts until the first successful click updates them, so a
    // change of those limits must be made here too.
    WxStaticText15 =
        new wxStaticText(this, ID_WXSTATICTEXT15, "3", wxPoint(361, 36), wxSize(10, 17), 0, "WxStaticText15");
    WxStaticText14 =
        new wxStaticText(this, ID_WXSTATICTEXT14, "", wxPoint(103, 246), wxSize(4, 4), 0, "WxStaticText14");
    WxStaticText13 = new wxStaticText(this, ID_WXSTATICTEXT13, "", wxPoint(76, 197), wxSize(4, 4), 0, "WxStaticText13");
    WxStaticText7 =
        new wxStaticText(this, ID_WXSTATICTEXT7, "seconds", wxPoint(185, 39), wxSize(44, 17), 0, "WxStaticText7");
    sec = new wxComboBox(this, ID_SEC, "0", wxPoint(132, 37), wxSize(47, 21), Choices({"0", "30"}), 0,
                         wxDefaultValidator, "sec");
    WxStaticText1 =
        new wxStaticText(this, ID_WXSTATICTEXT1, "minutes", wxPoint(83, 39), wxSize(40, 17), 0, "WxStaticText1");
    min =
        new wxComboBox(this, ID_MIN, "1", wxPoint(24, 37), wxSize(53, 21), Numbers(0, 5), 0, wxDefaultValidator, "min");
    WxStaticBox2 =
        new wxStaticBox(this, ID_WXSTATICBOX2, "Level Duration", wxPoint(13, 17), wxSize(230, 52), 0, "groupBox");
    WxStaticText8 =
        new wxStaticText(this, ID_WXSTATICTEXT8, "Music Game: ", wxPoint(15, 81), wxSize(69, 17), 0, "WxStaticText8");
    count_obj = new wxStaticText(this, ID_COUNT_OBJ, "10", wxPoint(345, 173), wxSize(16, 17), 0, "count_obj");
    WxStaticText12 = new wxStaticText(this, ID_WXSTATICTEXT12, "Sound Effect: ", wxPoint(29, 247), wxSize(72, 17), 0,
                                      "WxStaticText12");
    // This box is editable, so the author can type an action that is not in the list. Create
    // refuses it through ActionCode.
    action = new wxComboBox(this, ID_ACTION, "Count", wxPoint(71, 301), wxSize(65, 21),
                            Choices({"Count", "Live", "FlipV", "FlipH"}), 0, wxDefaultValidator, "action");
    WxStaticText11 =
        new wxStaticText(this, ID_WXSTATICTEXT11, "Action: ", wxPoint(28, 303), wxSize(40, 17), 0, "WxStaticText11");
    // Read-only, so the value is one of those listed; 0 is not among them.
    vel = new wxComboBox(
        this, ID_VEL, "1", wxPoint(195, 300), wxSize(70, 21),
        Choices({"-9", "-8", "-7", "-6", "-5", "-4", "-3", "-2", "-1", "1", "2", "3", "4", "5", "6", "7", "8", "9"}),
        wxCB_READONLY, wxDefaultValidator, "vel");
    WxStaticText10 =
        new wxStaticText(this, ID_WXSTATICTEXT10, "Speed: ", wxPoint(152, 303), wxSize(41, 17), 0, "WxStaticText10");
    WxStaticText4 =
        new wxStaticText(this, ID_WXSTATICTEXT4, "Picture: ", wxPoint(28, 198), wxSize(43, 17), 0, "WxStaticText4");
    // The list ends at 5, but the box also takes typed text. Create accepts a whole number from 1
    // up to the objects left in the level.
    num_obj = new wxComboBox(this, ID_NUM_OBJ, "1", wxPoint(191, 170), wxSize(46, 21), Numbers(1, 5), 0,
                             wxDefaultValidator, "num_obj");
    WxStaticText3 =
        new wxStaticText(this, ID_WXSTATICTEXT3, "Quantity: ", wxPoint(141, 172), wxSize(49, 17), 0, "WxStaticText3");
    // The choices must match the texts compared in tovel::TypeCode letter for letter,
    // "Horitzontal" included, or Create answers with kBadType.
    type = new wxComboBox(this, ID_TYPE, "Static", wxPoint(64, 171), wxSize(61, 21),
                          Choices({"Static", "Horitzontal", "Vertical"}), wxCB_READONLY, wxDefaultValidator, "type");
    WxStaticText2 =
        new wxStaticText(this, ID_WXSTATICTEXT2, "Type: ", wxPoint(28, 175), wxSize(34, 17), 0, "WxStaticText2");
    WxStaticBox1 = new wxStaticBox(this, ID_WXSTATICBOX1, "Elements Definition", wxPoint(13, 149), wxSize(363, 186), 0,
                                   "groupBox");
}

// Destroy rather than delete: wxWidgets puts off deleting a top-level window until pending events
// are handled, so this handler can still return.
void ObjectsDlg::ObjectsDlgClose(wxCloseEvent&) { Destroy(); }

// Only hides the page, so the entries are still there when it is shown again.
void ObjectsDlg::backClick(wxCommandEvent&) { Show(false); }

bool ObjectsDlg::ChooseSound(wxString& shortened) {
    // Set again on each call, since the dialog is shared and would otherwise keep the path of the
    // last choice.
    WxOpenFileDialog1->SetPath(tables.app);
    WxOpenFileDialog1->SetWildcard("(*.wav)|*.wav|(*.ogg)|*.ogg|(*.mod)|*.mod|(*.xm)|*.xm");
    wxString path;
    // On cancel the caller's text stays untouched, so an earlier choice remains in force.
    if (!chooser::Run(*WxOpenFileDialog1, path)) return false;
    shortened = tovel::ShortenedPath(ToText(path), tables.app);
    return true;
}

void ObjectsDlg::effectClick(wxCommandEvent&) {
    if (!ChooseSound(str_hit_ef)) return;
    // SetLabelText shows the path literally; SetLabel would take an ampersand in it as a mnemonic
    // mark.
    WxStaticText14->SetLabelText(str_hit_ef);
}

void ObjectsDlg::mus_gameClick(wxCommandEvent&) {
    if (!ChooseSound(str_mus_game)) return;
    WxStaticText21->SetLabelText(str_mus_game);
}

// A picture is chosen as a folder, not as a file, hence the folder dialog. If the shortened path
// comes out empty, Create later refuses the element with kMissingFields.
void ObjectsDlg::pictureClick(wxCommandEvent&) {
    wxString path;
    if (!chooser::Run(*WxDirDialog1, path)) return;
    str_picture = tovel::ShortenedPath(ToText(path), tables.app);
    WxStaticText13->SetLabelText(str_picture);
}

// The picture and the sound effect are not read here: they come from the last successful browse
// and stay set, so several elements can be created with the same ones.
void ObjectsDlg::createClick(wxCommandEvent&) {
    str_type = type->GetValue();
    str_num = num_obj->GetValue();
    str_action = action->GetValue();
    str_px = ini_px->GetValue();
    str_py = ini_py->GetValue();
    str_vel = vel->GetValue();
    // The order must be that of the members of ElementFields. All eight are texts, so two swapped
    // values would still compile and end up in the wrong place of the line.
    const tovel::Text warning = tables.Create({ToText(str_type), ToText(str_num), ToText(str_picture), ToText(str_vel),
                                               ToText(str_action), ToText(str_hit_ef), ToText(str_px), ToText(str_py)});
    if (!warning.empty()) {
        ShowWarning(this, warning);
        return;
    }
    // Shows the objects left in the open level: after a quantity of 3 in a new level, it reads 7.
    count_obj->SetLabel(wxString::Format("%d", tables.num));
}

// The music is kept from the last successful browse, so the next level gets the same music unless
// another is chosen.
void ObjectsDlg::levelClick1(wxCommandEvent&) {
    str_min = min->GetValue();
    str_sec = sec->GetValue();
    str_mostra = elem->GetValue();
    str_time = time->GetValue();
    const tovel::Text warning =
        tables.NewLevel({ToText(str_min), ToText(str_sec), ToText(str_mostra), ToText(str_time), ToText(str_mus_game)});
    if (!warning.empty()) {
        ShowWarning(this, warning);
        return;
    }
    WxStaticText15->SetLabel(wxString::Format("%d", tables.levels));
    // Closing a level sets num back to 10, so this count has to be refreshed along with the number
    // of levels left.
    count_obj->SetLabel(wxString::Format("%d", tables.num));
}

// The warning is advice and blocks nothing: createClick reads the field again, and Create accepts
// a position off the screen.
void ObjectsDlg::ini_pyEnter(wxCommandEvent&) {
    str_py = ini_py->GetValue();
    const tovel::Text warning = tovel::PositionWarning(ToText(str_py), tovel::kYLimit, tovel::kBadY);
    if (warning.empty()) return;
    ShowWarning(this, warning);
    str_py = "0";
}

void ObjectsDlg::ini_pxEnter(wxCommandEvent&) {
    str_px = ini_px->GetValue();
    // Accepts 0 to 619 without a warning.
    const tovel::Text warning = tovel::PositionWarning(ToText(str_px), tovel::kXLimit, tovel::kBadX);
    if (warning.empty()) return;
    ShowWarning(this, warning);
    str_px = "0";
}

// A combo box reports the new text with the event, also while it is still being created.
void ObjectsDlg::secUpdated(wxCommandEvent& event) { str_sec = event.GetString(); }
// The pointer min is assigned only after the control's constructor has returned, so an event sent
// during creation cannot be answered by asking the control.
void ObjectsDlg::minUpdated(wxCommandEvent& event) { str_min = event.GetString(); }
void ObjectsDlg::actionUpdated(wxCommandEvent& event) { str_action = event.GetString(); }
void ObjectsDlg::velUpdated(wxCommandEvent& event) { str_vel = event.GetString(); }
// Keeps the member current between clicks; createClick reads the box again before it uses the
// value.
void ObjectsDlg::num_objUpdated(wxCommandEvent& event) { str_num = event.GetString(); }
void ObjectsDlg::typeUpdated(wxCommandEvent& event) { str_type = event.GetString(); }
