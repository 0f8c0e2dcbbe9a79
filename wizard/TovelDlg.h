// SPDX-License-Identifier: MIT
#ifndef TOVEL_TOVELDLG_H
#define TOVEL_TOVELDLG_H

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Activity.h"
#include "Page.h"

// Declares the wizard's top window, which gathers the author's data and acts as parent of the
// elements page. Clicks reach the private handlers through the event table. The Browse handlers
// fill author at once, while the typed names stay in their text fields until OK. od links the two
// pages: cancelClick sets it, elementsPageClosed clears it, and okClick reads the tables behind
// it.
class ObjectsDlg;

// The author page and the top window; "OK" writes the activity.
class TovelDlg : public wxDialog {
public:
    TovelDlg(wxWindow* parent, wxWindowID id = 1, const wxString& title = "Tovel1",
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = kPageStyle);
    virtual ~TovelDlg();

    // The controls are created with this window as parent, which deletes them; these pointers
    // don't own them.
    wxStaticText* WxStaticText9;
    wxButton* mus_opt;
    wxStaticText* WxStaticText8;
    wxFileDialog* WxOpenFileDialog1;
    wxButton* title;
    wxButton* pathapp;
    wxBitmapButton* WxBitmapButton1;
    wxTextCtrl* surname2;
    wxTextCtrl* surname;
    wxTextCtrl* name;
    wxStaticText* WxStaticText5;
    wxStaticText* WxStaticText1;
    wxStaticBox* WxStaticBox1;
    wxStaticText* WxStaticText7;
    wxStaticText* WxStaticText4;
    wxStaticText* WxStaticText3;
    wxStaticText* WxStaticText2;
    wxStaticText* WxStaticText6;
    wxButton* next;
    wxButton* ok;

    // str_name, str_surname, str_surname2, str_title, path_app, str_mus_menu.
    tovel::Author author;
    // The current elements page, not owned; null before "Next >>" and once that page is closed.
    ObjectsDlg* od;

    enum {
        ID_WXSTATICTEXT9 = 1055,
        ID_MUS_OPT = 1054,
        ID_WXSTATICTEXT8 = 1053,
        ID_TITLE = 1052,
        ID_PATHAPP = 1051,
        ID_WXBITMAPBUTTON1 = 1050,
        ID_SURNAME2 = 1049,
        ID_SURNAME = 1048,
        ID_NAME = 1047,
        ID_WXSTATICTEXT5 = 1046,
        ID_WXSTATICTEXT1 = 1045,
        ID_WXSTATICBOX1 = 1044,
        ID_WXSTATICTEXT7 = 1043,
        ID_WXSTATICTEXT4 = 1041,
        ID_WXSTATICTEXT3 = 1040,
        ID_WXSTATICTEXT2 = 1039,
        ID_WXSTATICTEXT6 = 1037,
        ID_NEXT = 1031,
        ID_OK = 1030,
    };

private:
    void CreateGUIControls();

    void TovelDlgClose(wxCloseEvent& event);
    void mus_optClick(wxCommandEvent& event);
    void titleClick(wxCommandEvent& event);
    void pathappClick(wxCommandEvent& event);
    void WxBitmapButton1Click(wxCommandEvent& event);
    void cancelClick(wxCommandEvent& event);
    void okClick(wxCommandEvent& event);
    // Bound at run time to each elements page instead of being listed in the event table, because
    // it handles another window's close event.
    void elementsPageClosed(wxCloseEvent& event);

    wxDECLARE_EVENT_TABLE();
};

#endif
