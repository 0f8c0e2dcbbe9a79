// SPDX-License-Identifier: MIT
#include "TovelDlg.h"

#include <wx/icon.h>

#include "Chooser.h"
#include "ObjectsDlg.h"

#include "art/TovelDlg.xpm"
#include "art/WxBitmapButton1.xpm"

// Builds the author page and turns its button clicks into changes of one author record. The table
// routes clicks by control id; the Browse handlers store what a shared file dialog returns, and
// the initial picture and the elements page are refused until an application path is chosen. "Next
// >>" opens a fresh elements page, whose tables stay there until OK reads them. OK checks the
// typed and chosen texts, requires an element, writes the activity and closes the window. A
// refusal leaves the window open for another try.
wxBEGIN_EVENT_TABLE(TovelDlg, wxDialog)
    EVT_CLOSE(TovelDlg::TovelDlgClose)
    EVT_BUTTON(ID_MUS_OPT, TovelDlg::mus_optClick)
    EVT_BUTTON(ID_TITLE, TovelDlg::titleClick)
    EVT_BUTTON(ID_PATHAPP, TovelDlg::pathappClick)
    EVT_BUTTON(ID_WXBITMAPBUTTON1, TovelDlg::WxBitmapButton1Click)
    EVT_BUTTON(ID_NEXT, TovelDlg::cancelClick)
    EVT_BUTTON(ID_OK, TovelDlg::okClick)
wxEND_EVENT_TABLE()

namespace {

const wxString kNoApplication = "You must initialize first application path";
const wxString kNoObject = "You must create at least 1 object";
const wxString kMusicWildcard = "(*.wav)|*.wav|(*.ogg)|*.ogg|(*.mod)|*.mod|(*.xm)|*.xm";

}  // namespace

// In here title is the wxString parameter, which hides the button member of the same name; in
// CreateGUIControls it is the button.
TovelDlg::TovelDlg(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                   long style)
    : wxDialog(parent, id, title, pos, size, style) {
    CreateGUIControls();
    od = nullptr;
}

TovelDlg::~TovelDlg() {}

void TovelDlg::CreateGUIControls() {
    // Comes before the controls are made, because a child takes over its parent's font when it is
    // created.
    UsePageLook(this);
    SetSize(8, 8, 292, 394);
    SetTitle("Tovel");
    Center();
    SetIcon(wxIcon(TovelDlg_XPM));

    // Starts empty at 4 by 4 pixels; without wxST_NO_AUTORESIZE the label grows to fit when
    // mus_optClick sets its text.
    WxStaticText9 = new wxStaticText(this, ID_WXSTATICTEXT9, "", wxPoint(90, 241), wxSize(4, 4), 0, "WxStaticText9");
    mus_opt =
        new wxButton(this, ID_MUS_OPT, "Browse...", wxPoint(10, 264), wxSize(73, 24), 0, wxDefaultValidator, "mus_opt");
    WxStaticText8 = new wxStaticText(this, ID_WXSTATICTEXT8, "Music Options:", wxPoint(10, 243), wxSize(74, 17), 0,
                                     "WxStaticText8");
    // One dialog serves the three Browse handlers, so each sets its own wildcard before running
    // it; otherwise the filter of the previous use would remain.
    WxOpenFileDialog1 = new wxFileDialog(this, "Choose a file", "", "", "*.*", wxFD_OPEN);
    title = new wxButton(this, ID_TITLE, "Browse...", wxPoint(9, 202), wxSize(75, 24), 0, wxDefaultValidator, "title");
    pathapp =
        new wxButton(this, ID_PATHAPP, "Browse...", wxPoint(9, 63), wxSize(74, 25), 0, wxDefaultValidator, "pathapp");
    WxBitmapButton1 = new wxBitmapButton(this, ID_WXBITMAPBUTTON1, wxBitmap(WxBitmapButton1_XPM), wxPoint(12, 3),
                                         wxSize(40, 36), wxBU_AUTODRAW, wxDefaultValidator, "WxBitmapButton1");
    surname2 =
        new wxTextCtrl(this, ID_SURNAME2, "", wxPoint(168, 143), wxSize(82, 19), 0, wxDefaultValidator, "surname2");
    surname2->SetMaxLength(0);
    surname = new wxTextCtrl(this, ID_SURNAME, "", wxPoint(71, 143), wxSize(82, 19), 0, wxDefaultValidator, "surname");
    surname->SetMaxLength(0);
    name = new wxTextCtrl(this, ID_NAME, "", wxPoint(60, 118), wxSize(56, 19), 0, wxDefaultValidator, "name");
    name->SetMaxLength(0);
    WxStaticText5 =
        new wxStaticText(this, ID_WXSTATICTEXT5, "Surname:", wxPoint(19, 145), wxSize(49, 17), 0, "WxStaticText5");
    WxStaticText1 =
        new wxStaticText(this, ID_WXSTATICTEXT1, "Name:", wxPoint(18, 121), wxSize(35, 17), 0, "WxStaticText1");
    // The frame isn't the parent of the name fields; they only lie within it by position. It spans
    // y 98 to 173, and the lowest field ends at 143 + 19 = 162.
    WxStaticBox1 = new wxStaticBox(this, ID_WXSTATICBOX1, "Author", wxPoint(10, 98), wxSize(261, 75), 0, "groupBox");
    WxStaticText7 = new wxStaticText(this, ID_WXSTATICTEXT7, "VexaActivity Maker Wizard", wxPoint(75, 12),
                                     wxSize(132, 17), 0, "WxStaticText7");
    WxStaticText4 = new wxStaticText(this, ID_WXSTATICTEXT4, "", wxPoint(87, 180), wxSize(4, 4), 0, "WxStaticText4");
    WxStaticText3 = new wxStaticText(this, ID_WXSTATICTEXT3, "Initial Picture:", wxPoint(10, 181), wxSize(67, 17), 0,
                                     "WxStaticText3");
    WxStaticText2 = new wxStaticText(this, ID_WXSTATICTEXT2, "", wxPoint(103, 44), wxSize(4, 4), 0, "WxStaticText2");
    WxStaticText6 = new wxStaticText(this, ID_WXSTATICTEXT6, "Application path: ", wxPoint(10, 44), wxSize(86, 17), 0,
                                     "WxStaticText6");
    next = new wxButton(this, ID_NEXT, "Next >>", wxPoint(189, 328), wxSize(78, 24), 0, wxDefaultValidator, "next");
    ok = new wxButton(this, ID_OK, "OK", wxPoint(104, 329), wxSize(80, 23), 0, wxDefaultValidator, "ok");
}

// The default close handling of a dialog only hides it; Destroy() removes the top window so that
// the application can end.
void TovelDlg::TovelDlgClose(wxCloseEvent&) { Destroy(); }

void TovelDlg::mus_optClick(wxCommandEvent&) {
    WxOpenFileDialog1->SetPath(author.path_app);
    WxOpenFileDialog1->SetWildcard(kMusicWildcard);
    wxString path;
    if (!chooser::Run(*WxOpenFileDialog1, path)) return;
    author.str_mus_menu = tovel::ShortenedPath(ToText(path), author.path_app);
    WxStaticText9->SetLabelText(author.str_mus_menu);
}

void TovelDlg::titleClick(wxCommandEvent&) {
    if (author.path_app.empty()) {
        ShowWarning(this, kNoApplication);
        return;
    }
    WxOpenFileDialog1->SetPath(author.path_app);
    WxOpenFileDialog1->SetWildcard("(*.bmp)|*.bmp|(*.jpg)|*.jpg|(*.png)|*.png");
    wxString path;
    if (!chooser::Run(*WxOpenFileDialog1, path)) return;
    author.str_title = tovel::ShortenedPath(ToText(path), author.path_app);
    WxStaticText4->SetLabelText(author.str_title);
}

void TovelDlg::pathappClick(wxCommandEvent&) {
    WxOpenFileDialog1->SetWildcard("(*.exe)|*.exe");
    wxString path;
    if (!chooser::Run(*WxOpenFileDialog1, path)) return;
    // Set only after a confirmed choice, so an empty path_app means that none was made yet, and
    // cancelling keeps the former one.
    author.path_app = ToText(path);
    WxStaticText2->SetLabelText(path);
}

void TovelDlg::WxBitmapButton1Click(wxCommandEvent&) {}

void TovelDlg::cancelClick(wxCommandEvent&) {
    if (author.path_app.empty()) {
        ShowWarning(this, kNoApplication);
        return;
    }
    // A replaced page is never shown again.
    if (od) od->Destroy();
    // The new page has its own tables, so elements defined on the page it replaces are gone with
    // that page.
    od = new ObjectsDlg(this, 1, "Objects");
    od->tables.app = author.path_app;
    od->Bind(wxEVT_CLOSE_WINDOW, &TovelDlg::elementsPageClosed, this);
    od->ShowModal();
}

// Runs before the page's own close handler destroys it, so "OK" never reaches a destroyed page.
void TovelDlg::elementsPageClosed(wxCloseEvent& event) {
    // A late close of a replaced page must not clear the pointer to the current one.
    if (event.GetEventObject() == od) od = nullptr;
    event.Skip();
}

void TovelDlg::okClick(wxCommandEvent&) {
    const tovel::Text typedName = ToText(name->GetValue());
    const tovel::Text typedSurname = ToText(surname->GetValue());
    const tovel::Text typedSurname2 = ToText(surname2->GetValue());
    // An empty result means that the check has nothing to report. It runs before author takes the
    // typed names, so refused names aren't stored there.
    const tovel::Text pasted = tovel::ControlCharacterWarning({{L"Name", typedName},
                                                               {L"Surname", typedSurname},
                                                               {L"Second surname", typedSurname2},
                                                               {L"Initial Picture", author.str_title},
                                                               {L"Music Options", author.str_mus_menu}});
    if (!pasted.empty()) {
        ShowWarning(this, pasted);
        return;
    }
    author.str_name = typedName;
    author.str_surname = typedSurname;
    author.str_surname2 = typedSurname2;
    // The null test has to come first, as od is null before the first page and after a close. A
    // page also implies a path_app, since cancelClick makes none without it.
    if (!od || !od->tables.HasElement()) {
        ShowWarning(this, kNoObject);
        return;
    }
    std::string reason;
    if (!tovel::WriteActivityFile(".", author, od->tables, reason)) {
        ShowWarning(this, "The activity could not be written to \"game\": " + wxString(reason));
        return;
    }
    // Reached only after a successful write; a failed one returns above with the window and its
    // input intact.
    Destroy();
}
