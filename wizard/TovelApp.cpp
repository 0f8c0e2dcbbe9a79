#include "TovelApp.h"

#include "TovelDlg.h"

wxIMPLEMENT_APP(TovelDlgApp);

bool TovelDlgApp::OnInit()
{
    TovelDlg* dialog = new TovelDlg(nullptr, 1, "Tovel1", wxDefaultPosition, wxDefaultSize, kPageStyle);
    SetTopWindow(dialog);
    dialog->Show(true);
    return true;
}

int TovelDlgApp::OnExit()
{
    return 0;
}
