#include "Page.h"

#include <wx/font.h>
#include <wx/msgdlg.h>

void UsePageFont(wxWindow* page)
{
    wxFont font = page->GetFont();
    font.SetFractionalPointSize(kPagePointSize);
    page->SetFont(font);
}

void ShowWarning(wxWindow* page, const wxString& text)
{
    wxMessageBox(text, "Warning", wxOK | wxICON_INFORMATION, page);
}
