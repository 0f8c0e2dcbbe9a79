// SPDX-License-Identifier: MIT
#include "Page.h"

#include <wx/font.h>
#include <wx/msgdlg.h>

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace {

#ifdef __WXGTK3__
// The pages' fixed geometry predates GTK 3's padding: its theme gives a combo box's button about
// 36 px and a field 8 px a side, which would leave the narrow fields and combos no room for text.
// The rules match only inside windows of the class "tovel-page", not the choosers or warning boxes.
const char kPageCss[] =
    ".tovel-page entry { min-height: 0; padding: 0 2px; }"
    ".tovel-page combobox entry { padding: 0 1px; }"
    ".tovel-page combobox button.combo { min-width: 0; min-height: 0; padding: 0; }"
    ".tovel-page combobox arrow { min-width: 8px; min-height: 8px; }";

void UsePageCss(wxWindow* page) {
    GtkWidget* window = page->GetHandle();
    static GtkCssProvider* provider = nullptr;
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, kPageCss, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "tovel-page");
}
#endif

}  // namespace

void UsePageLook(wxWindow* page) {
#ifdef __WXMSW__
    page->SetFont(wxFont(wxFontInfo(kWindowsPagePointSize).FaceName(kWindowsPageFace)));
#else
    wxFont font = page->GetFont();
    font.SetFractionalPointSize(kPagePointSize);
    page->SetFont(font);
#endif
#ifdef __WXGTK3__
    UsePageCss(page);
#endif
}

void ShowWarning(wxWindow* page, const wxString& text) {
    wxMessageBox(text, "Warning", wxOK | wxICON_INFORMATION, page);
}
