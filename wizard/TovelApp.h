// SPDX-License-Identifier: MIT
#ifndef TOVEL_TOVELAPP_H
#define TOVEL_TOVELAPP_H

#include <wx/app.h>

// Starts the wizard by showing a TovelDlg as its top window.
class TovelDlgApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};

wxDECLARE_APP(TovelDlgApp);

#endif
