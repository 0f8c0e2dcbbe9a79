// SPDX-License-Identifier: MIT
#ifndef TOVEL_PAGE_H
#define TOVEL_PAGE_H

#include <wx/dialog.h>
#include <wx/string.h>
#include <wx/window.h>

#include "Activity.h"

// Both pages; no resize border, no maximise box.
constexpr long kPageStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxDIALOG_NO_PARENT;

// The controls sit at positions made for a smaller font than GTK's default; at this size every
// caption fits its given width.
constexpr double kPagePointSize = 6.5;

// On Windows the positions fit the classic dialog font, MS Sans Serif 8 pt; the message font of
// later versions (Tahoma, Segoe UI) is wider than several captions allow.
constexpr const char* kWindowsPageFace = "MS Sans Serif";
constexpr int kWindowsPagePointSize = 8;

// The page font, and under GTK 3 the narrower field and combo box padding the positions need.
void UsePageLook(wxWindow* page);

// The one way a page refuses an action.
void ShowWarning(wxWindow* page, const wxString& text);

inline tovel::Text ToText(const wxString& text) { return text.ToStdWstring(); }

#endif
