// SPDX-License-Identifier: MIT
#include "Chooser.h"

namespace chooser {

namespace {

// Shows a file or folder dialog and hands back the confirmed path, unless a runner set through
// Replace answers in its place.
FileRunner& FileOverride() {
    static FileRunner runner;
    return runner;
}

DirRunner& DirOverride() {
    static DirRunner runner;
    return runner;
}

}  // namespace

bool Run(wxFileDialog& dialog, wxString& path) {
    // An empty std::function tests false, so without a runner the real dialog is shown.
    if (FileOverride()) return FileOverride()(dialog, path);
    if (dialog.ShowModal() != wxID_OK) return false;
    path = dialog.GetPath();
    return true;
}

bool Run(wxDirDialog& dialog, wxString& path) {
    if (DirOverride()) return DirOverride()(dialog, path);
    if (dialog.ShowModal() != wxID_OK) return false;
    path = dialog.GetPath();
    return true;
}

void Replace(FileRunner file, DirRunner dir) {
    FileOverride() = std::move(file);
    DirOverride() = std::move(dir);
}

}  // namespace chooser
