// SPDX-License-Identifier: MIT
// Shows both pages filled in as in the worked example and saves a picture of each through
// ImageMagick's "import"; run under an X server with a window manager (take-screenshots.sh).
#include <cstdio>
#include <deque>

#include <wx/dcscreen.h>
#include <wx/wx.h>

#include "Chooser.h"
#include "ObjectsDlg.h"
#include "TovelDlg.h"
#include "WorkedExample.h"

namespace {

// Fills the two pages in turn without a user and saves a picture of each. OnRun completes the
// first page, captures it and presses its next button; ShotTimer then fills, captures and leaves
// the second page from a timer callback. File and folder choosers are replaced by Answer, which
// takes paths from the shared queue, so the queue must be filled in the order in which the buttons
// are pressed. The exit status is 0 only when both captures succeed.
wxString outputFolder;
std::deque<wxString> answers;

// Serves the oldest queued path and removes it. With an empty queue it returns false and leaves
// path untouched.
bool Answer(wxString& path) {
    if (answers.empty()) return false;
    path = answers.front();
    answers.pop_front();
    return true;
}

// The event is processed synchronously, so the button's handler has run by the time this returns.
void Press(wxWindow* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

#ifdef __WXMSW__
// The window as the screen shows it, caption included (run under Wine, which draws the caption).
bool Capture(const wxString& title, const wxString& file) {
    for (wxWindow* window : wxTopLevelWindows) {
        auto* page = dynamic_cast<wxTopLevelWindow*>(window);
        if (!page || !page->IsShown() || page->GetTitle() != title) continue;
        page->Raise();
        page->Update();
        // Twenty turns of 20 ms give the raised window about 400 ms to be painted before the
        // screen is copied.
        for (int turn = 0; turn < 20; ++turn) {
            wxYield();
            wxMilliSleep(20);
        }
        const wxRect area = page->GetScreenRect();
        wxBitmap shot(area.width, area.height, 24);
        {
            // The inner scope destroys the memory DC, which releases the bitmap before it is
            // saved.
            wxMemoryDC into(shot);
            wxScreenDC screen;
            into.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
        }
        return shot.SaveFile(outputFolder + "/" + file, wxBITMAP_TYPE_PNG);
    }
    return false;
}
#else
bool Capture(const wxString& title, const wxString& file) {
    wxYield();
    // The anchored pattern matches the whole title only, and tail keeps one window id if several
    // match.
    const wxString command = "sh -c \"import -frame -window $(xdotool search --name '^" + title + "$' | tail -1) '" +
                             outputFolder + "/" + file + "'\"";
    return wxExecute(command, wxEXEC_SYNC | wxEXEC_NODISABLE) == 0;
}
#endif

class ShotTimer : public wxTimer {
public:
    explicit ShotTimer(TovelDlg* author) : author_(author) {}
    void Notify() override {
        ObjectsDlg& objects = *author_->od;
        answers = {example::kLevel1Music, example::kBird.folder, example::kBird.effect};
        Press(objects.mus_game);
        Press(objects.picture);
        Press(objects.effect);
        objects.type->SetValue(example::kBird.type);
        objects.num_obj->SetValue(example::kBird.quantity);
        objects.vel->SetValue(example::kBird.speed);
        objects.ini_px->SetValue(example::kBird.x);
        objects.ini_py->SetValue(example::kBird.y);
        objects.sec->SetValue("30");
        objects.elem->SetValue("3");
        Press(objects.create);
        ok_ = Capture("Objects", "tovel-elements.png");
        Press(objects.back);
    }
    bool ok_ = false;

private:
    TovelDlg* author_;
};

class ShotApp : public wxApp {
public:
    bool OnInit() override {
        wxImage::AddHandler(new wxPNGHandler);
        // Returning false ends the program before OnRun, which relies on argv[1] being there.
        return argc >= 2;
    }

    int OnRun() override {
        outputFolder = argv[1];
        chooser::Replace([](wxFileDialog&, wxString& path) { return Answer(path); },
                         [](wxDirDialog&, wxString& path) { return Answer(path); });
        TovelDlg* author = new TovelDlg(nullptr);
        author->Show(true);
        author->name->SetValue("Alex");
        author->surname->SetValue("Stone");
        author->surname2->SetValue("Rivers");
        answers = {example::kApp, example::kTitle, example::kMenuMusic};
        Press(author->pathapp);
        Press(author->title);
        Press(author->mus_opt);
        bool ok = Capture("Tovel", "tovel-author.png");

        // The timer is started before the press below, and ok_ is read as soon as that press
        // returns, so the press has to last until Notify has run.
        ShotTimer timer(author);
        timer.StartOnce(300);
        Press(author->next);
        ok = ok && timer.ok_;
        author->Destroy();
        return ok ? 0 : 1;
    }
};

}  // namespace

wxIMPLEMENT_APP(ShotApp);
