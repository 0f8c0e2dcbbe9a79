// SPDX-License-Identifier: MIT
#ifndef TOVEL_OBJECTSDLG_H
#define TOVEL_OBJECTSDLG_H

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Activity.h"
#include "Page.h"

// The elements page: defines the elements of a level and closes up to three levels.
class ObjectsDlg : public wxDialog {
public:
    // TovelDlg::cancelClick gives only the parent, the id and the title, so position, size and
    // kPageStyle come from these defaults.
    ObjectsDlg(wxWindow* parent, wxWindowID id = 1, const wxString& title = "Objects",
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = kPageStyle);
    // Reached through Destroy(), which deletes the window later. tables is a member and goes with
    // it, so TovelDlg has to drop its od pointer when the page closes.
    virtual ~ObjectsDlg();

    wxStaticText* WxStaticText21;
    wxStaticText* WxStaticText20;
    wxStaticText* WxStaticText19;
    wxComboBox* elem;
    wxStaticText* WxStaticText9;
    // Inside the class, time means this control; the C library function has to be written ::time.
    wxTextCtrl* time;
    wxStaticText* WxStaticText5;
    wxFileDialog* WxOpenFileDialog1;
    wxDirDialog* WxDirDialog1;
    wxButton* back;
    wxButton* effect;
    wxButton* picture;
    wxButton* create;
    wxButton* mus_game;
    wxButton* level;
    wxStaticText* WxStaticText18;
    wxStaticText* WxStaticText17;
    wxTextCtrl* ini_py;
    wxTextCtrl* ini_px;
    wxStaticText* WxStaticText16;
    wxStaticText* WxStaticText15;
    wxStaticText* WxStaticText14;
    wxStaticText* WxStaticText13;
    wxStaticText* WxStaticText7;
    wxComboBox* sec;
    wxStaticText* WxStaticText1;
    wxComboBox* min;
    wxStaticBox* WxStaticBox2;
    wxStaticText* WxStaticText8;
    wxStaticText* count_obj;
    wxStaticText* WxStaticText12;
    wxComboBox* action;
    wxStaticText* WxStaticText11;
    wxComboBox* vel;
    wxStaticText* WxStaticText10;
    wxStaticText* WxStaticText4;
    wxComboBox* num_obj;
    wxStaticText* WxStaticText3;
    wxComboBox* type;
    wxStaticText* WxStaticText2;
    wxStaticBox* WxStaticBox1;

    // i, num, j, levels, acc, v_levels, conf, tp and app.
    tovel::Elements tables;

    // TovelDlg::okClick hands only tables to tovel::WriteActivityFile, so a value held in these
    // strings alone doesn't reach the activity.
    wxString str_type;
    wxString str_vel;
    wxString str_num;
    wxString str_hit_ef;
    wxString str_picture;
    wxString str_px;
    wxString str_py;
    wxString str_action;
    wxString str_min;
    wxString str_sec;
    wxString str_mus_game;
    wxString str_mostra;
    wxString str_time;

    enum {
        // Ids run from 1081 to 1194 and those of TovelDlg's controls from 1030 to 1055, so the two
        // pages share none. Gaps such as 1182 do no harm, because events are matched by value.
        ID_WXSTATICTEXT21 = 1194,
        ID_WXSTATICTEXT20 = 1193,
        ID_WXSTATICTEXT19 = 1192,
        ID_ELEM = 1191,
        ID_WXSTATICTEXT9 = 1190,
        ID_TIME = 1189,
        ID_WXSTATICTEXT5 = 1188,
        ID_BACK = 1187,
        ID_EFFECT = 1186,
        ID_PICTURE = 1185,
        ID_CREATE = 1184,
        ID_MUS_GAME = 1183,
        ID_LEVEL = 1181,
        ID_WXSTATICTEXT18 = 1180,
        ID_WXSTATICTEXT17 = 1179,
        ID_INI_PY = 1178,
        ID_INI_PX = 1177,
        ID_WXSTATICTEXT16 = 1176,
        ID_WXSTATICTEXT15 = 1175,
        ID_WXSTATICTEXT14 = 1173,
        ID_WXSTATICTEXT13 = 1172,
        ID_WXSTATICTEXT7 = 1166,
        ID_SEC = 1165,
        ID_WXSTATICTEXT1 = 1164,
        ID_MIN = 1163,
        ID_WXSTATICBOX2 = 1162,
        ID_WXSTATICTEXT8 = 1156,
        ID_COUNT_OBJ = 1094,
        ID_WXSTATICTEXT12 = 1092,
        ID_ACTION = 1091,
        ID_WXSTATICTEXT11 = 1090,
        ID_VEL = 1089,
        ID_WXSTATICTEXT10 = 1088,
        ID_WXSTATICTEXT4 = 1086,
        ID_NUM_OBJ = 1085,
        ID_WXSTATICTEXT3 = 1084,
        ID_TYPE = 1083,
        ID_WXSTATICTEXT2 = 1082,
        ID_WXSTATICBOX1 = 1081,
    };

private:
    void CreateGUIControls();

    // When the page closes, TovelDlg::elementsPageClosed runs first, since handlers added with
    // Bind are tried before the event table. It clears od and skips the event, which is what lets
    // the page's own handler run.
    void ObjectsDlgClose(wxCloseEvent& event);
    // Button and combo box events arrive as wxCommandEvent, and an event table entry accepts a
    // handler only with this signature. It may name private members because the table itself
    // belongs to the class.
    void backClick(wxCommandEvent& event);
    void effectClick(wxCommandEvent& event);
    void pictureClick(wxCommandEvent& event);
    void createClick(wxCommandEvent& event);
    void mus_gameClick(wxCommandEvent& event);
    void levelClick1(wxCommandEvent& event);
    void ini_pyEnter(wxCommandEvent& event);
    void ini_pxEnter(wxCommandEvent& event);
    void secUpdated(wxCommandEvent& event);
    void minUpdated(wxCommandEvent& event);
    void actionUpdated(wxCommandEvent& event);
    void velUpdated(wxCommandEvent& event);
    void num_objUpdated(wxCommandEvent& event);
    void typeUpdated(wxCommandEvent& event);

    // Shows the page file chooser for a sound and gives its shortened path; false when cancelled.
    bool ChooseSound(wxString& shortened);

    // Needs a matching wxBEGIN_EVENT_TABLE in exactly one source file, or the program doesn't
    // link. The macro changes the access level too, so members added after it wouldn't be private.
    wxDECLARE_EVENT_TABLE();
};

#endif
