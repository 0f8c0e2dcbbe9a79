#ifndef TOVEL_PAGE_H
#define TOVEL_PAGE_H

#include <wx/dialog.h>
#include <wx/string.h>
#include <wx/window.h>

#include "Activity.h"

// Both pages; no resize border, no maximise box.
constexpr long kPageStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxDIALOG_NO_PARENT;

// The controls sit at positions made for a smaller font than GTK's default; at this size every
// caption fits its given width. Windows' own dialog font is the one they were made for.
constexpr double kPagePointSize = 6.5;

// Under GTK the page font and the narrower field and combo box padding the positions need;
// elsewhere the system's dialog font as it is.
void UsePageLook(wxWindow* page);

// The one way a page refuses an action.
void ShowWarning(wxWindow* page, const wxString& text);

inline tovel::Text ToText(const wxString& text) { return text.ToStdWstring(); }

#endif
