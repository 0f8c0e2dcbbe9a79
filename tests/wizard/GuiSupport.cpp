// SPDX-License-Identifier: MIT
#include "GuiSupport.h"

#include <unistd.h>

#include "Chooser.h"

// Drives the wizard's windows without a user: queued answers stand in for file and folder
// choosers, hand-made events for clicks and typing, and hooks for message boxes. main() starts wx,
// registers UnexpectedDialogGuard and runs the tests; a TestDialogHook registers itself on
// construction and, being newer, is asked before the guard. Both let ObjectsDlg through to its own
// modal loop, which OnNewElementsPage enters with a click and ends from a timer. WizardTest keeps
// one queue of chooser answers that Answer and Cancel fill, NextAnswer empties from the front, and
// TearDown expects to find used up.
TestDialogHook::TestDialogHook(const char* file, int line, const char*) : file_(file), line_(line) { Register(); }

TestDialogHook::~TestDialogHook() = default;

// Stores the address, not a copy, so an expectation has to outlive its turn in the queue.
void TestDialogHook::AddExpectation(const wxModalExpectation& expectation) { expectations_.push_back(&expectation); }

void TestDialogHook::CheckUnmetExpectations() {
    for (const wxModalExpectation* expectation : expectations_)
        if (!expectation->IsOptional()) Fail("expected " + expectation->GetDescription() + " was not shown");
    expectations_.clear();
}

int TestDialogHook::Enter(wxDialog* dialog) {
    if (dynamic_cast<ObjectsDlg*>(dialog)) return wxID_NONE;
    if (expectations_.empty()) {
        const wxMessageDialog* box = dynamic_cast<wxMessageDialog*>(dialog);
        Fail("unexpected dialog " + (box ? box->GetMessage() : dialog->GetTitle()));
        return wxID_CANCEL;
    }
    const wxModalExpectation* expectation = expectations_.front();
    // Taken off before Invoke, so an expectation is used up even if the wrong dialog came, and
    // CheckUnmetExpectations does not report it a second time.
    expectations_.pop_front();
    const int result = expectation->Invoke(dialog);
    // Invoke gives wxID_NONE for a dialog of another class. Passing that on would tell wx to show
    // the dialog, and the test would wait for a user, hence wxID_CANCEL.
    if (result == wxID_NONE) {
        Fail("expected " + expectation->GetDescription() + ", another dialog was shown");
        return wxID_CANCEL;
    }
    return result;
}

void TestDialogHook::Fail(const wxString& message) { ADD_FAILURE_AT(file_, line_) << message.ToStdString(); }

int ExpectWarning::OnInvoked(wxMessageDialog* dialog) const {
    EXPECT_EQ(dialog->GetMessage(), text_);
    EXPECT_EQ(dialog->GetCaption(), "Warning") << text_;
    // The mask limits the check to buttons and the information icon: an added Cancel fails, while
    // style bits outside it are ignored.
    EXPECT_EQ(dialog->GetMessageDialogStyle() & (wxOK | wxICON_INFORMATION | wxCANCEL | wxYES_NO),
              wxOK | wxICON_INFORMATION)
        << text_;
    EXPECT_EQ(dialog->GetParent(), page_) << text_;
    return wxID_OK;
}

void Click(wxWindow* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void PressEnter(wxTextCtrl* field) {
    wxCommandEvent event(wxEVT_TEXT_ENTER, field->GetId());
    event.SetEventObject(field);
    event.SetString(field->GetValue());
    field->ProcessWindowEvent(event);
}

void Choose(wxComboBox* combo, const wxString& text) {
    // An editable box sends its own wxEVT_TEXT from SetValue, so a second one here would run the
    // page's handlers twice.
    if (!combo->HasFlag(wxCB_READONLY)) {
        combo->SetValue(text);
        return;
    }
    // Setting a read-only combo box from code is silent; a pick from its list is not.
    ASSERT_TRUE(combo->SetStringSelection(text)) << text.utf8_string();
    wxCommandEvent event(wxEVT_TEXT, combo->GetId());
    event.SetEventObject(combo);
    event.SetString(text);
    combo->ProcessWindowEvent(event);
}

wxString Label(wxWindow* control) { return control->GetLabel(); }

void WizardTest::SetUp() {
    char here[4096];
    previousFolder_ = getcwd(here, sizeof here) ? here : "/";
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);

    chooser::Replace(
        [this](wxFileDialog& dialog, wxString& path) { return NextAnswer(&dialog, dialog.GetWildcard(), path); },
        [this](wxDirDialog& dialog, wxString& path) { return NextAnswer(&dialog, "folder", path); });

    page = new TovelDlg(nullptr, 1, "Tovel1", wxDefaultPosition, wxDefaultSize, kPageStyle);
    alive_ = page;
    page->Show(true);
}

void WizardTest::TearDown() {
    // The lambdas set in SetUp capture this and must not outlive the fixture.
    chooser::Replace({}, {});
    if (alive_) alive_->Destroy();
    // Destroy() on a top-level window just queues it; idle processing does the deletion, after
    // which alive_ is null.
    wxTheApp->ProcessIdle();
    EXPECT_TRUE(answers_.empty()) << answers_.size() << " chooser answers were never asked for";
    EXPECT_EQ(chdir(previousFolder_.c_str()), 0);
}

void WizardTest::Answer(std::initializer_list<wxString> paths) {
    answers_.insert(answers_.end(), paths.begin(), paths.end());
}

void WizardTest::Cancel() { answers_.push_back(wxString()); }

bool WizardTest::NextAnswer(const wxDialog* chooser, const wxString& wildcard, wxString& path) {
    wildcards.push_back(wildcard);
    choosersUsed.push_back(chooser);
    if (answers_.empty()) {
        ADD_FAILURE() << "a chooser was opened that the test did not answer: " << wildcard;
        return false;
    }
    const wxString answer = answers_.front();
    answers_.pop_front();
    // An empty string is what Cancel() queued: path stays untouched and the chooser counts as
    // dismissed.
    if (answer.empty()) return false;
    path = answer;
    return true;
}

namespace {

// A timer event arrives the way input does, outside idle processing: there a page destroyed by the
// steps would be deleted while its modal loop is still unwinding.
class StepTimer : public wxTimer {
public:
    explicit StepTimer(std::function<void()> steps) : steps_(std::move(steps)) {}
    void Notify() override { steps_(); }

private:
    std::function<void()> steps_;
};

}  // namespace

void WizardTest::OnNewElementsPage(const std::function<void(ObjectsDlg&)>& steps) {
    bool ran = false;
    ObjectsDlg* before = page->od;
    StepTimer timer([&] {
        ran = true;
        ObjectsDlg* shown = page->od;
        if (!shown || shown == before || !shown->IsModal()) {
            ADD_FAILURE() << "no new elements page is up";
            return;
        }
        steps(*shown);
        if (shown->IsModal()) shown->EndModal(wxID_CANCEL);
    });
    // Started before the click, because Click does not return until the modal loop has ended; the
    // timer fires inside that loop.
    timer.StartOnce(1);
    Click(page->next);
    EXPECT_TRUE(ran) << "the elements page's modal loop never ran";
}

bool WizardTest::AuthorPageGone() {
    wxTheApp->ProcessIdle();
    return !alive_;
}

namespace {

// Outside wxTEST_DIALOG any dialog but the elements page is a failure, answered so as not to block.
class UnexpectedDialogGuard : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        if (dynamic_cast<ObjectsDlg*>(dialog)) return wxID_NONE;
        const wxMessageDialog* box = dynamic_cast<wxMessageDialog*>(dialog);
        ADD_FAILURE() << "unexpected dialog: " << (box ? box->GetMessage() : dialog->GetTitle()).ToStdString();
        return wxID_CANCEL;
    }
};

void FailOnAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                  const wxString& message) {
    ADD_FAILURE_AT(file.ToStdString().c_str(), line) << "wx assertion in " << function.ToStdString() << ": "
                                                     << condition.ToStdString() << " " << message.ToStdString();
}

}  // namespace

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

wxIMPLEMENT_APP_NO_MAIN(TestApp);

namespace {
TempFolder* runFolder = nullptr;
}

const std::string& RunFolder() { return runFolder->path(); }

int main(int argc, char** argv) {
    // Declared first, so it is removed last, after wxEntryCleanup; RunFolder() is valid from the
    // next line to the end of main.
    TempFolder folder;
    runFolder = &folder;
    testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv)) return 2;
    if (!wxTheApp->CallOnInit()) return 2;
    wxSetAssertHandler(FailOnAssert);
    UnexpectedDialogGuard guard;
    guard.Register();
    const int result = RUN_ALL_TESTS();
    guard.Unregister();
    wxEntryCleanup();
    return result;
}
