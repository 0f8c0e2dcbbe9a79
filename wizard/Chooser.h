// SPDX-License-Identifier: MIT
#ifndef TOVEL_CHOOSER_H
#define TOVEL_CHOOSER_H

#include <functional>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/string.h>

// Every chooser a page opens goes through these, so that tests can answer them: GTK's native
// chooser reports no path unless it was really shown.
namespace chooser {

// True with the chosen path when the author confirmed the chooser; false leaves path alone.
bool Run(wxFileDialog& dialog, wxString& path);
bool Run(wxDirDialog& dialog, wxString& path);

using FileRunner = std::function<bool(wxFileDialog&, wxString&)>;
using DirRunner = std::function<bool(wxDirDialog&, wxString&)>;

// Empty runners bring back the real choosers.
void Replace(FileRunner file, DirRunner dir);

}  // namespace chooser

#endif
