// SPDX-License-Identifier: MIT
#ifndef TOVEL_TESTS_GUISUPPORT_H
#define TOVEL_TESTS_GUISUPPORT_H

#include <deque>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/wx.h>

class wxModalExpectation;

// Readable failure messages.
inline void PrintTo(const wxString& text, std::ostream* out) { *out << '"' << text.utf8_string() << '"'; }

// Failures of wxTEST_DIALOG become test failures, and the elements page keeps its real modal loop.
class TestDialogHook : public wxModalDialogHook {
public:
    TestDialogHook(const char* file, int line, const char* function);
    ~TestDialogHook() override;

    void AddExpectation(const wxModalExpectation& expectation);
    void CheckUnmetExpectations();

protected:
    int Enter(wxDialog* dialog) override;

private:
    void Fail(const wxString& message);

    const char* file_;
    int line_;
    std::deque<const wxModalExpectation*> expectations_;
};

#define wxTEST_DIALOG_HOOK_CLASS TestDialogHook
#include <wx/testing.h>

#include "ObjectsDlg.h"
#include "TempFolder.h"
#include "TovelDlg.h"

// Answers a warning box after checking what it says and how.
class ExpectWarning : public wxExpectModalBase<wxMessageDialog, ExpectWarning> {
public:
    ExpectWarning(const wxString& text, wxWindow* page) : text_(text), page_(page) {
        m_description = "warning \"" + text + "\"";
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override;

private:
    wxString text_;
    wxWindow* page_;
};

void Click(wxWindow* button);
void PressEnter(wxTextCtrl* field);
// Picks or types a combo box text the way the author does, with its text-changed event.
void Choose(wxComboBox* combo, const wxString& text);
wxString Label(wxWindow* control);

struct ChooserAnswer {
    wxString path;  // empty: the author cancels
};

// Lives as long as the test program: GTK's choosers keep looking at the folder they were created in
// after their page is gone, and show an error box of their own when it disappears.
const std::string& RunFolder();

// A wizard in a folder of its own, with scripted choosers.
class WizardTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Answers for the next choosers, in order.
    void Answer(std::initializer_list<wxString> paths);
    void Cancel();

    // Presses "Next >>" and runs steps inside the elements page's modal loop; the loop is ended
    // afterwards should the steps leave the page up.
    void OnNewElementsPage(const std::function<void(ObjectsDlg&)>& steps);

    bool AuthorPageGone();
    std::string GameFile() const { return folder_.read("game"); }
    bool GameWritten() const { return folder_.names().count("game") != 0; }

    TovelDlg* page = nullptr;
    std::vector<wxString> wildcards;
    std::vector<const wxDialog*> choosersUsed;
    TempFolder folder_{RunFolder(), false};

private:
    bool NextAnswer(const wxDialog* chooser, const wxString& wildcard, wxString& path);

    std::deque<wxString> answers_;
    wxWeakRef<TovelDlg> alive_;
    std::string previousFolder_;
};

#endif
