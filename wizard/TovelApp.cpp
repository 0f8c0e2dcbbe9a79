// SPDX-License-Identifier: MIT
#include "TovelApp.h"

#include <clocale>

#include "TovelDlg.h"

wxIMPLEMENT_APP(TovelDlgApp);

bool TovelDlgApp::OnInit() {
    // The activity is written in the author's own 8-bit encoding; the toolkit leaves the C library
    // in the "C" locale.
    std::setlocale(LC_CTYPE, "");
    TovelDlg* dialog = new TovelDlg(nullptr, 1, "Tovel1", wxDefaultPosition, wxDefaultSize, kPageStyle);
    SetTopWindow(dialog);
    dialog->Show(true);
    return true;
}

int TovelDlgApp::OnExit() { return 0; }
