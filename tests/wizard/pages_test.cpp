// SPDX-License-Identifier: MIT
#include <vector>

#include "GuiSupport.h"
#include "WorkedExample.h"

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace {

// One expected control. For fields and combo boxes the label is the text they hold at the start; a
// width of 4 marks a path label, whose size is not compared.
struct Control {
    int id;
    const char* name;
    const char* label;
    int x, y, w, h;
};

// Every control of a page in creation order, which is also the keyboard order.
void ExpectControls(wxWindow* page, const std::vector<Control>& expected) {
    // The child list is a linked list; the copy allows access by index next to the expected rows.
    std::vector<wxWindow*> children(page->GetChildren().begin(), page->GetChildren().end());
    // The loop indexes both lists with the same counter, so unequal lengths must stop here. ASSERT
    // leaves only this function, and the calling test goes on.
    ASSERT_EQ(children.size(), expected.size());
    for (std::size_t at = 0; at < expected.size(); ++at) {
        const Control& c = expected[at];
        wxWindow* child = children[at];
        EXPECT_EQ(child->GetId(), c.id) << c.name;
        EXPECT_EQ(child->GetName(), c.name) << c.id;
        // Text fields and combo boxes both derive from wxTextEntry, which is not a window class
        // itself, hence the dynamic_cast across. Their content is the value, not the label.
        if (auto* text = dynamic_cast<wxTextEntry*>(child)) {
            EXPECT_EQ(text->GetValue(), c.label) << c.name;
        } else {
            EXPECT_EQ(child->GetLabel(), c.label) << c.name;
        }
        EXPECT_EQ(child->GetPosition(), wxPoint(c.x, c.y)) << c.name;
        // Path labels take the size of their text; all others keep theirs.
        if (c.w != 4) {
            EXPECT_EQ(child->GetSize(), wxSize(c.w, c.h)) << c.name;
        }
    }
}

wxArrayString Strings(wxComboBox* combo) { return combo->GetStrings(); }

// Builds the same type that GetStrings returns, so that EXPECT_EQ compares number, text and order
// of the entries at once.
wxArrayString List(std::initializer_list<const char*> texts) {
    wxArrayString list;
    for (const char* text : texts) list.Add(text);
    return list;
}

}  // namespace

TEST_F(WizardTest, AuthorPageIsBuiltAsDesigned) {
    EXPECT_EQ(page->GetTitle(), "Tovel");
    EXPECT_EQ(page->GetId(), 1);
    EXPECT_EQ(page->GetName(), "dialog");
    // Neither bit may be set: the page has a fixed size because its controls sit at fixed
    // positions.
    EXPECT_EQ(page->GetWindowStyleFlag() & (wxRESIZE_BORDER | wxMAXIMIZE_BOX), 0);
    EXPECT_TRUE(page->GetIcon().IsOk());
    EXPECT_EQ(page->GetIcon().GetSize(), wxSize(32, 32));
    EXPECT_TRUE(page->WxBitmapButton1->GetBitmapLabel().IsOk());
    EXPECT_EQ(page->WxBitmapButton1->GetWindowStyleFlag() & wxBU_AUTODRAW, wxBU_AUTODRAW);
    EXPECT_EQ(page->WxOpenFileDialog1->GetMessage(), "Choose a file");
#ifdef __WXMSW__
    // wxMSW gives a bare pattern the description Windows' chooser shows.
    EXPECT_EQ(page->WxOpenFileDialog1->GetWildcard(), "All files (*.*)|*.*");
#else
    EXPECT_EQ(page->WxOpenFileDialog1->GetWildcard(), "*.*");
#endif
    // The elements page does not exist until Next creates it.
    EXPECT_EQ(page->od, nullptr);

    // The rows follow the order of creation, so moving a control's creation in the page changes
    // the keyboard order and fails here, even if it looks the same on screen. The path labels
    // start out empty.
    ExpectControls(page, {
                             {1055, "WxStaticText9", "", 90, 241, 4, 4},
                             {1054, "mus_opt", "Browse...", 10, 264, 73, 24},
                             {1053, "WxStaticText8", "Music Options:", 10, 243, 74, 17},
                             {1052, "title", "Browse...", 9, 202, 75, 24},
                             {1051, "pathapp", "Browse...", 9, 63, 74, 25},
                             {1050, "WxBitmapButton1", "", 12, 3, 40, 36},
                             {1049, "surname2", "", 168, 143, 82, 19},
                             {1048, "surname", "", 71, 143, 82, 19},
                             {1047, "name", "", 60, 118, 56, 19},
                             {1046, "WxStaticText5", "Surname:", 19, 145, 49, 17},
                             {1045, "WxStaticText1", "Name:", 18, 121, 35, 17},
                             {1044, "groupBox", "Author", 10, 98, 261, 75},
                             {1043, "WxStaticText7", "VexaActivity Maker Wizard", 75, 12, 132, 17},
                             {1041, "WxStaticText4", "", 87, 180, 4, 4},
                             {1040, "WxStaticText3", "Initial Picture:", 10, 181, 67, 17},
                             {1039, "WxStaticText2", "", 103, 44, 4, 4},
                             {1037, "WxStaticText6", "Application path: ", 10, 44, 86, 17},
                             {1031, "next", "Next >>", 189, 328, 78, 24},
                             {1030, "ok", "OK", 104, 329, 80, 23},
                         });
}

TEST_F(WizardTest, ElementsPageIsBuiltAsDesigned) {
    // Next refuses to go on without a player program, so one is chosen first.
    Answer({"/opt/games/demo/play.exe"});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        EXPECT_EQ(objects.GetTitle(), "Objects");
        EXPECT_EQ(objects.GetId(), 1);
        EXPECT_EQ(objects.GetParent(), page);
        EXPECT_FALSE(objects.GetIcon().IsOk());
        EXPECT_TRUE(objects.IsModal());
        EXPECT_EQ(objects.WxDirDialog1->GetName(), "wxDirCtrl");
        EXPECT_EQ(objects.WxDirDialog1->GetMessage(), "Choose a directory");
        // The new page is handed the full program path, not a shortened one.
        EXPECT_EQ(objects.tables.app, L"/opt/games/demo/play.exe");

        // Besides the layout, these rows fix the starting values that other tests rely on:
        // quantity 1, speed 1, action Count, position 0 0, 10 elements and 3 levels left.
        ExpectControls(&objects, {
                                     {1194, "WxStaticText21", "", 87, 80, 4, 4},
                                     {1193, "WxStaticText20", "elements", 302, 113, 46, 17},
                                     {1192, "WxStaticText19", "Show", 214, 112, 31, 17},
                                     {1191, "elem", "1", 251, 109, 42, 21},
                                     {1190, "WxStaticText9", "ms", 353, 219, 17, 17},
                                     {1189, "time", "1000", 301, 219, 47, 19},
                                     {1188, "WxStaticText5", "Time:", 266, 221, 30, 17},
                                     {1187, "back", "<< BACK", 283, 345, 93, 22},
                                     {1186, "effect", "Browse...", 30, 266, 67, 23},
                                     {1185, "picture", "Browse...", 29, 217, 69, 24},
                                     {1184, "create", "Create", 265, 169, 69, 24},
                                     {1183, "mus_game", "Browse...", 15, 109, 71, 23},
                                     {1181, "level", "New Level", 273, 27, 82, 30},
                                     {1180, "WxStaticText18", "y", 355, 265, 9, 17},
                                     {1179, "WxStaticText17", "x", 300, 267, 9, 17},
                                     {1178, "ini_py", "0", 319, 265, 30, 23},
                                     {1177, "ini_px", "0", 265, 265, 30, 22},
                                     {1176, "WxStaticText16", "Initial Position:", 190, 267, 71, 17},
                                     {1175, "WxStaticText15", "3", 361, 36, 10, 17},
                                     {1173, "WxStaticText14", "", 103, 246, 4, 4},
                                     {1172, "WxStaticText13", "", 76, 197, 4, 4},
                                     {1166, "WxStaticText7", "seconds", 185, 39, 44, 17},
                                     {1165, "sec", "0", 132, 37, 47, 21},
                                     {1164, "WxStaticText1", "minutes", 83, 39, 40, 17},
                                     {1163, "min", "1", 24, 37, 53, 21},
                                     {1162, "groupBox", "Level Duration", 13, 17, 230, 52},
                                     {1156, "WxStaticText8", "Music Game: ", 15, 81, 69, 17},
                                     {1094, "count_obj", "10", 345, 173, 16, 17},
                                     {1092, "WxStaticText12", "Sound Effect: ", 29, 247, 72, 17},
                                     {1091, "action", "Count", 71, 301, 65, 21},
                                     {1090, "WxStaticText11", "Action: ", 28, 303, 40, 17},
                                     {1089, "vel", "1", 195, 300, 70, 21},
                                     {1088, "WxStaticText10", "Speed: ", 152, 303, 41, 17},
                                     {1086, "WxStaticText4", "Picture: ", 28, 198, 43, 17},
                                     {1085, "num_obj", "1", 191, 170, 46, 21},
                                     {1084, "WxStaticText3", "Quantity: ", 141, 172, 49, 17},
                                     {1083, "type", "Static", 64, 171, 61, 21},
                                     {1082, "WxStaticText2", "Type: ", 28, 175, 34, 17},
                                     {1081, "groupBox", "Elements Definition", 13, 149, 363, 186},
                                 });

        EXPECT_EQ(Strings(objects.elem), List({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
        EXPECT_EQ(Strings(objects.sec), List({"0", "30"}));
        EXPECT_EQ(Strings(objects.min), List({"0", "1", "2", "3", "4", "5"}));
        EXPECT_EQ(Strings(objects.action), List({"Count", "Live", "FlipV", "FlipH"}));
        // The speeds run from -9 to 9 without 0, which makes 18 entries.
        EXPECT_EQ(Strings(objects.vel), List({"-9", "-8", "-7", "-6", "-5", "-4", "-3", "-2", "-1", "1", "2", "3", "4",
                                              "5", "6", "7", "8", "9"}));
        EXPECT_EQ(Strings(objects.num_obj), List({"1", "2", "3", "4", "5"}));
        EXPECT_EQ(Strings(objects.type), List({"Static", "Horitzontal", "Vertical"}));
        // Speed and type can only be picked from their lists. Action and quantity can also be
        // typed, which is why Create has to check those two itself.
        EXPECT_TRUE(objects.vel->HasFlag(wxCB_READONLY));
        EXPECT_TRUE(objects.type->HasFlag(wxCB_READONLY));
        EXPECT_FALSE(objects.action->HasFlag(wxCB_READONLY));
        EXPECT_FALSE(objects.num_obj->HasFlag(wxCB_READONLY));
        Click(objects.back);
    });
}

// The positions were made for a smaller font than GTK's default: at the page font every caption
// must fit the width it was given.
TEST_F(WizardTest, EveryCaptionFitsItsGivenWidth) {
    // Holds controls of both pages, so that one loop can measure them at the end.
    std::vector<wxWindow*> controls;
    // Path labels start empty and size themselves to their text; captions keep their size.
    auto collect = [&](wxWindow* owner) {
        for (wxWindow* child : owner->GetChildren()) {
#ifdef __WXMSW__
            // The font is checked on every child, fields included, since the measurements below
            // mean little if a control falls back to another font.
            EXPECT_EQ(child->GetFont().GetPointSize(), kWindowsPagePointSize) << child->GetName();
            EXPECT_EQ(child->GetFont().GetFaceName(), kWindowsPageFace) << child->GetName();
#else
            EXPECT_EQ(child->GetFont().GetFractionalPointSize(), kPagePointSize) << child->GetName();
#endif
            // A bitmap button is a wxButton too, but its label is empty, so the next line leaves
            // it out. Fields and combo boxes are not captions and are skipped.
            const bool text = dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxButton*>(child) ||
                              dynamic_cast<wxStaticBox*>(child);
            if (text && !child->GetLabel().empty()) controls.push_back(child);
        }
    };
    // The author page is collected before a program is chosen. Afterwards WxStaticText2 would hold
    // the path and be counted as a caption, giving 39 instead of 38.
    collect(page);
    Answer({"/opt/games/demo/play.exe"});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        collect(&objects);
        // Back only hides the page, so the collected pointers stay valid for the loop below;
        // closing it would not allow that.
        Click(objects.back);
    });

    // 12 from the author page and 26 from the elements page. The fixed number keeps the loop from
    // passing on a list that is too short; a new caption has to be added to it.
    ASSERT_EQ(controls.size(), 38u) << "captions, buttons and group boxes of both pages";
    for (wxWindow* control : controls) {
        const wxString text = control->GetLabel();
        // Measured in the control's own font, so the result follows the font that is really set.
        const wxSize needed = control->GetTextExtent(text);
        EXPECT_LE(needed.x, control->GetSize().x) << control->GetName() << " \"" << text << "\"";
        EXPECT_LE(needed.y, control->GetSize().y) << control->GetName() << " \"" << text << "\"";
    }
}

#ifdef __WXGTK3__
namespace {

// A field, or a combo box and its field, as GTK lays them out inside the control's given size.
class ShownField {
public:
    // The handle of a one-line text field is the entry itself, while a combo box is a container
    // with the entry as its child. Other kinds of control do not fit this class.
    explicit ShownField(wxWindow* control) : control_(control->GetHandle()) {
        entry_ = GTK_IS_ENTRY(control_) ? GTK_ENTRY(control_) : GTK_ENTRY(gtk_bin_get_child(GTK_BIN(control_)));
    }

    // Where the text is drawn, in the control's own coordinates.
    wxRect TextArea() const {
        GdkRectangle area;  // within the field
        gtk_entry_get_text_area(entry_, &area);
        int x = 0, y = 0;
        // Shifts the entry's origin into the control. For a plain text field both are the same
        // widget and the shift is 0, 0; in a combo box it is the entry's place inside the box.
        gtk_widget_translate_coordinates(GTK_WIDGET(entry_), control_, 0, 0, &x, &y);
        return wxRect(x + area.x, y + area.y, area.width, area.height);
    }

    // The drop-down button of a combo box, in the control's own coordinates.
    wxRect Button() const {
        wxRect rect;
        // The entry and the drop-down button share this inner box as their parent, so the button
        // is found among the entry's neighbours.
        GtkWidget* box = gtk_widget_get_parent(GTK_WIDGET(entry_));
        GList* parts = gtk_container_get_children(GTK_CONTAINER(box));
        for (GList* part = parts; part; part = part->next) {
            GtkWidget* widget = GTK_WIDGET(part->data);
            if (!GTK_IS_BUTTON(widget)) continue;
            int x = 0, y = 0;
            gtk_widget_translate_coordinates(widget, control_, 0, 0, &x, &y);
            // Without a button the rectangle would stay empty at 0, 0, and the check that the text
            // ends before the button would then fail, so a missing button does not go unnoticed.
            rect = wxRect(x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
        }
        // Frees the list alone; the widgets in it still belong to the combo box.
        g_list_free(parts);
        return rect;
    }

    // The size of the text it holds, as drawn.
    wxSize Text() const {
        PangoRectangle ink, logical;
        // The logical size is returned, not the ink size: it covers the full line height and the
        // spacing of the characters, so it does not depend on which letters happen to be tall.
        pango_layout_get_pixel_extents(gtk_entry_get_layout(entry_), &ink, &logical);
        return wxSize(logical.width, logical.height);
    }

private:
    // Both pointers are borrowed from the control, so a ShownField must not outlive it.
    GtkWidget* control_;
    GtkEntry* entry_;
};

// Puts the text into the control and checks that it is visible in full. The control keeps the text
// afterwards, so a page measured this way no longer has its starting values.
void ExpectShows(wxWindow* control, const wxString& text) {
    if (auto* combo = dynamic_cast<wxComboBox*>(control))
        Choose(combo, text);
    else
        static_cast<wxTextCtrl*>(control)->SetValue(text);
    wxYield();  // a page just shown is laid out on GTK's next cycle
    const ShownField field(control);
    // Built from a size alone, the rectangle starts at 0, 0, the same coordinates that TextArea
    // and Button use.
    const wxRect inside(control->GetSize());
    const wxRect area = field.TextArea();
    const wxString what = control->GetName() + " \"" + text + "\"";
    EXPECT_TRUE(inside.Contains(area)) << what << " text area " << area.x << "," << area.y << " " << area.width << "x"
                                       << area.height;
    // A text wider than its area would be scrolled and partly hidden, even with the area itself
    // inside the control.
    EXPECT_LE(field.Text().x, area.width) << what;
    EXPECT_LE(field.Text().y, area.height) << what;
    if (dynamic_cast<wxComboBox*>(control)) {
        const wxRect button = field.Button();
        EXPECT_TRUE(inside.Contains(button)) << what << " button " << button.x << " wide " << button.width;
        // The text area must end before the button begins; otherwise the button would cover the
        // last characters.
        EXPECT_LE(area.GetRight(), button.GetLeft()) << what;
    }
}

wxArrayString Texts(std::initializer_list<wxString> texts) {
    wxArrayString list;
    for (const wxString& text : texts) list.Add(text);
    return list;
}

// The list is taken by value, so the extra entry goes into a copy. It stands for a text that the
// list does not offer but the control should still have room for.
wxArrayString With(wxArrayString texts, const char* more) {
    texts.Add(more);
    return texts;
}

}  // namespace

// GTK 3 pads fields and combo boxes more than the given sizes allow for: each must still show
// every text it can hold, beside a whole drop-down button.
TEST_F(WizardTest, EveryFieldAndComboShowsItsWholeText) {
    const std::vector<std::pair<wxWindow*, wxArrayString>> author = {
        {page->name, Texts({"Alex"})},
        {page->surname, Texts({"Stone"})},
        {page->surname2, Texts({"Rivers"})},
    };
    // Each text is set, laid out and measured in turn, so a failure names the control and the text
    // that did not fit.
    for (const auto& [control, texts] : author)
        for (const wxString& text : texts) ExpectShows(control, text);

    Answer({"/opt/games/demo/play.exe"});
    Click(page->pathapp);
    OnNewElementsPage([&](ObjectsDlg& objects) {
        using namespace example;
        // The lists are read from the open page itself, so an entry added to a combo box is
        // measured without a change here.
        const std::vector<std::pair<wxWindow*, wxArrayString>> elements = {
            {objects.min, With(Strings(objects.min), "10")},
            {objects.sec, Strings(objects.sec)},
            {objects.elem, Strings(objects.elem)},
            {objects.num_obj, With(Strings(objects.num_obj), "10")},
            {objects.type, Strings(objects.type)},
            {objects.action, Strings(objects.action)},
            {objects.vel, Strings(objects.vel)},
            {objects.time, Texts({"1000", "500"})},
            {objects.ini_px, Texts({kBird.x, kTree.x, kStar.x})},
            {objects.ini_py, Texts({kBird.y, kTree.y, kStar.y})},
        };
        // Choosing entries changes the page's fields, but Create is not pressed, so no element is
        // defined.
        for (const auto& [control, texts] : elements)
            for (const wxString& text : texts) ExpectShows(control, text);
        Click(objects.back);
    });
}
#endif
