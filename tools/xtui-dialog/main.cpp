// SPDX-License-Identifier: MIT
// xtui-dialog: the question of one application, shown as a desktop dialog. xtui-agent starts it
// for each question, writes the question (a JSON object) to its standard input and reads the
// answer (a JSON object) from its standard output; docs/agent.md describes both. Running apart
// from the agent, a fault of the toolkit ends this process and declines one question, never the
// agent.
//
// Exit status: 0 an answer was written; 2 the question could not be read; 3 no display; 64 a
// usage error.
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DialogExchange.h"
#include "DisplayText.h"
#include "FontFamily.h"
#include "Translation.h"
#include "Wording.h"

namespace {

constexpr size_t kMostInput = 8u << 20;
// How wide the sentences wrap, in characters of the dialog's own font, so that the dialog grows
// with the desktop's text size.
constexpr int kLineChars = 60;
// The share of the screen the dialog takes at most, leaving room for panels and title bars.
constexpr int kScreenShareNumerator = 9;
constexpr int kScreenShareDenominator = 10;

struct FontRow {
    GtkCheckButton* check = nullptr;
};

struct Dialog {
    DialogQuestion question;
    GtkWindow* window = nullptr;
    GtkWidget* content = nullptr;
    GtkWidget* detailText = nullptr;
    GtkWidget* detailScroller = nullptr;
    GdkRectangle room{0, 0, 0, 0};  // see Room
    std::vector<FontRow> rows;
    std::vector<std::string> wholeNames;  // the fonts' names cut on their check boxes, in full
    GtkCheckButton* remember = nullptr;
    GtkLabel* countdown = nullptr;
    int64_t secondsLeft = 0;
    bool answered = false;
    bool risky = false;
};

std::string ReadAll(FILE* input) {
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, input)) > 0) {
        text.append(buffer, n);
        if (text.size() > kMostInput) break;
    }
    return text;
}

void Answer(Dialog* dialog, DialogAnswer::Kind kind) {
    if (dialog->answered) return;
    dialog->answered = true;
    DialogAnswer answer;
    answer.kind = kind;
    if (kind == DialogAnswer::Kind::Allow)
        for (size_t i = 0; i < dialog->rows.size(); ++i)
            if (gtk_check_button_get_active(dialog->rows[i].check)) answer.fonts.push_back(i);
    answer.remember = kind != DialogAnswer::Kind::Timeout && dialog->remember &&
                      gtk_check_button_get_active(dialog->remember);
    std::string text = DialogAnswerJSON(answer);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    gtk_window_destroy(dialog->window);
}

// The icon the agent found for the program (a themed name or a path), when there is one.
GIcon* ApplicationIcon(const std::string& icon) {
    return icon.empty() ? nullptr : g_icon_new_for_string(icon.c_str(), nullptr);
}

GtkWidget* Label(const std::string& text, bool wrap = true) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_wrap(GTK_LABEL(label), wrap);
    gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    if (wrap) gtk_label_set_max_width_chars(GTK_LABEL(label), kLineChars);
    return label;
}

// "Select a_ll" without its access key mark: "Select all" ("__" stands for one "_").
std::string WithoutMnemonic(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '_') out += text[i];
        else if (i + 1 < text.size() && text[i + 1] == '_') out += text[++i];
    }
    return out;
}

// A control made with an access key has, in this toolkit, its name read twice by a screen reader
// ("_Deny Deny": the raw text, then the label it is labelled by). It is named once, cleanly.
void NameOnce(GtkWidget* control, const std::string& mnemonicText) {
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
    gtk_accessible_update_property(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   WithoutMnemonic(mnemonicText).c_str(), -1);
}

GtkWidget* MnemonicButton(const std::string& text) {
    GtkWidget* button = gtk_button_new_with_mnemonic(text.c_str());
    NameOnce(button, text);
    return button;
}

GtkWidget* MarkupLabel(const std::string& markup) {
    GtkWidget* label = Label("");
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
    return label;
}

std::string Escaped(const std::string& text) {
    char* escaped = g_markup_escape_text(text.c_str(), -1);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

void SetAll(Dialog* dialog, bool active) {
    for (FontRow& row : dialog->rows) gtk_check_button_set_active(row.check, active);
}

void UpdateCountdown(Dialog* dialog) {
    std::string text = CountdownText(dialog->secondsLeft);
    gtk_label_set_text(dialog->countdown, text.c_str());
}

gboolean OnTick(gpointer data) {
    auto dialog = static_cast<Dialog*>(data);
    if (dialog->answered) return G_SOURCE_REMOVE;
    if (--dialog->secondsLeft <= 0) {
        Answer(dialog, DialogAnswer::Kind::Timeout);
        return G_SOURCE_REMOVE;
    }
    UpdateCountdown(dialog);
    return G_SOURCE_CONTINUE;
}

// The most characters of a font's name on its check box, which does not wrap.
constexpr size_t kMostFontTitle = 60;

GtkWidget* FontList(Dialog* dialog) {
    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_start(list, 6);
    gtk_widget_set_margin_end(list, 6);
    gtk_widget_set_margin_top(list, 6);
    gtk_widget_set_margin_bottom(list, 6);
    for (const DialogFont& font : dialog->question.fonts) {
        std::string name = FontFamily(font.path);
        bool local = !font.path.empty();
        // The family and style come from the font file and the URL from the client: shown as
        // text (controls and direction overrides spelled out) and cut so that one name cannot
        // widen the window past the screen; the whole of it is the check box's tooltip.
        std::string whole = SafeForDisplay(name.empty() ? font.url : name, 4000);
        std::string title = SafeForDisplay(name.empty() ? font.url : name, kMostFontTitle);
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* check = gtk_check_button_new_with_label(title.c_str());
        gtk_check_button_set_active(GTK_CHECK_BUTTON(check), font.checked);
        if (whole != title) {
            gtk_widget_set_tooltip_text(check, whole.c_str());
            dialog->wholeNames.push_back(whole);
        }
        gtk_box_append(GTK_BOX(row), check);
        std::string where;
        // What allowing it does, in words: a font that is no file here comes from elsewhere.
        if (!local) where = FontNotLocalText() + ": " + FontRemoteEffectText();
        else if (name.empty()) where = FontUnreadableText();
        else where = SafeForDisplay(font.path, 300);
        if (font.isNew) where.insert(0, FontNewText() + "\n");
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_margin_start(line, 28);
        if (!local) {
            GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning-symbolic");
            gtk_accessible_update_property(GTK_ACCESSIBLE(icon), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                           FontNotLocalText().c_str(), -1);
            gtk_box_append(GTK_BOX(line), icon);
        }
        GtkWidget* detail = MarkupLabel("<small>" + Escaped(where) + "</small>");
        gtk_widget_add_css_class(detail, "dim-label");
        gtk_label_set_selectable(GTK_LABEL(detail), false);
        gtk_box_append(GTK_BOX(line), detail);
        gtk_box_append(GTK_BOX(row), line);
        // A screen reader says the check box's name (the font), then this: where it comes from.
        gtk_accessible_update_property(GTK_ACCESSIBLE(check), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                       where.c_str(), -1);
        gtk_box_append(GTK_BOX(list), row);
        dialog->rows.push_back({GTK_CHECK_BUTTON(check)});
    }
    return list;
}

// The room the dialog has: the smallest screen's size (which one it opens on is not known before
// it is shown), less a share for panels and title bars. Zero when the display names no screen.
GdkRectangle Room(GtkWidget* window) {
    GdkRectangle room{0, 0, 0, 0};
    GListModel* monitors = gdk_display_get_monitors(gtk_widget_get_display(window));
    for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
        auto monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        g_object_unref(monitor);
        if (room.height == 0 || geometry.height < room.height) room.height = geometry.height;
        if (room.width == 0 || geometry.width < room.width) room.width = geometry.width;
    }
    room.width = room.width * kScreenShareNumerator / kScreenShareDenominator;
    room.height = room.height * kScreenShareNumerator / kScreenShareDenominator;
    return room;
}

int NaturalHeight(GtkWidget* widget, int width) {
    int natural = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, width, nullptr, &natural, nullptr,
                       nullptr);
    return natural;
}

// The dialog takes its natural size where the screen has room for it, and less where it has not:
// then the font list and the open Details scroll, and the sentences and the answer buttons stay
// in sight. Sizes are measured in the dialog's own font, so they follow the desktop's text
// scale. Called as the dialog opens and as Details opens or closes.
void FitScreen(Dialog* dialog, bool detailsOpen) {
    const GdkRectangle& room = dialog->room;
    // Each scroller keeps a few rows (a fifth of the screen) when it has to share the room.
    int detailLeast = detailsOpen ? NaturalHeight(dialog->detailText, -1) : 0;
    if (room.height > 0) detailLeast = std::min(detailLeast, room.height / 5);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(dialog->detailScroller),
                                               detailLeast);

    int width = 0;
    gtk_widget_measure(dialog->content, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr,
                       nullptr);
    if (room.width > 0) width = std::min(width, room.width);
    if (gtk_widget_get_mapped(GTK_WIDGET(dialog->window)))
        width = std::max(width, gtk_widget_get_width(GTK_WIDGET(dialog->window)));
    int height = NaturalHeight(dialog->content, width);
    if (GtkWidget* title = gtk_window_get_titlebar(dialog->window))
        height += NaturalHeight(title, width);
    if (room.height > 0) height = std::min(height, room.height);
    gtk_window_set_default_size(dialog->window, width, height);
}

// A screen reader announces a dialog (an alert when the sender is risky) with its name and
// description when it opens: the question and the warning are heard before any control. (The
// toolkit's alert-dialog role reaches the accessibility bus as a plain dialog; alert does not.)
GtkWidget* NewWindow(Dialog* dialog) {
    GtkWidget* window = GTK_WIDGET(g_object_new(
        GTK_TYPE_WINDOW, "accessible-role",
        dialog->risky ? GTK_ACCESSIBLE_ROLE_ALERT : GTK_ACCESSIBLE_ROLE_DIALOG, nullptr));
    dialog->window = GTK_WINDOW(window);
    gtk_window_set_title(dialog->window, WindowTitle().c_str());
    // The title bar is drawn by the dialog itself, so it looks the same with any window manager.
    gtk_window_set_titlebar(dialog->window, gtk_header_bar_new());
    return window;
}

// Who asks, and what for, in one sentence beside the application's icon.
GtkWidget* Head(const DialogQuestion& q, const std::string& sentence) {
    GtkWidget* head = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GIcon* icon = ApplicationIcon(q.icon);
    GtkWidget* image = icon ? gtk_image_new_from_gicon(icon)
                            : gtk_image_new_from_icon_name("application-x-executable");
    if (icon) g_object_unref(icon);
    gtk_image_set_icon_size(GTK_IMAGE(image), GTK_ICON_SIZE_LARGE);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_accessible_update_property(GTK_ACCESSIBLE(image), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   q.application.c_str(), -1);
    gtk_box_append(GTK_BOX(head), image);
    GtkWidget* words = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_hexpand(words, true);
    GtkWidget* headline = MarkupLabel("<big><b>" + Escaped(sentence) + "</b></big>");
    gtk_box_append(GTK_BOX(words), headline);
    gtk_box_append(GTK_BOX(words), Label(ExplanationText()));
    gtk_box_append(GTK_BOX(head), words);
    return head;
}

// A risky sender: an icon and a sentence, never a colour alone. The sentence's label is what the
// answer buttons point to; `spoken` is what the window's description says of it.
GtkWidget* Warning(const DialogQuestion& q, GtkWidget** sentenceLabel, std::string* spoken) {
    GtkWidget* warning = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(warning, "warning");
    GtkWidget* sign = gtk_image_new_from_icon_name("dialog-warning");
    gtk_image_set_icon_size(GTK_IMAGE(sign), GTK_ICON_SIZE_LARGE);
    gtk_widget_set_valign(sign, GTK_ALIGN_START);
    gtk_accessible_update_property(GTK_ACCESSIBLE(sign), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   WarningWord().c_str(), -1);
    gtk_box_append(GTK_BOX(warning), sign);
    std::string text =
        RiskText(q.claim, q.claimedName, q.claimedBundle, q.program, NameSetting::Isolated);
    GtkWidget* label = MarkupLabel("<b>" + Escaped(WarningWord()) + ":</b> " + Escaped(text));
    gtk_widget_set_hexpand(label, true);
    gtk_box_append(GTK_BOX(warning), label);
    *sentenceLabel = label;
    *spoken = WarningWord() + ": " + text;
    return warning;
}

// The fonts: a scrolling list of check boxes.
GtkWidget* FontScroller(Dialog* dialog, GtkWidget** fontList) {
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), true);
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(scroller), true);
    *fontList = FontList(dialog);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), *fontList);
    gtk_widget_set_vexpand(scroller, true);
    for (GtkWidget* part :
         {scroller, gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scroller)),
          gtk_scrolled_window_get_hscrollbar(GTK_SCROLLED_WINDOW(scroller))})
        gtk_accessible_update_property(GTK_ACCESSIBLE(part), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       FontsListName().c_str(), -1);
    return scroller;
}

// All or none of the fonts.
GtkWidget* SelectionButtons(Dialog* dialog) {
    GtkWidget* selection = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* all = MnemonicButton(SelectAllLabel());
    GtkWidget* none = MnemonicButton(SelectNoneLabel());
    g_signal_connect_swapped(all, "clicked", G_CALLBACK(+[](Dialog* d) { SetAll(d, true); }),
                             dialog);
    g_signal_connect_swapped(none, "clicked", G_CALLBACK(+[](Dialog* d) { SetAll(d, false); }),
                             dialog);
    gtk_box_append(GTK_BOX(selection), all);
    gtk_box_append(GTK_BOX(selection), none);
    return selection;
}

GtkWidget* RememberBox(Dialog* dialog) {
    const DialogQuestion& q = dialog->question;
    std::string label = RememberLabel();
    dialog->remember = GTK_CHECK_BUTTON(gtk_check_button_new_with_mnemonic(label.c_str()));
    NameOnce(GTK_WIDGET(dialog->remember), label);
    // What remembering does and how to undo it: on hover and keyboard focus, and read by a
    // screen reader with the check box. Not a line of its own, which would take from the
    // room the font list has on a small screen.
    std::string meaning = RememberMeaningText(q.program.substr(q.program.rfind('/') + 1));
    gtk_widget_set_tooltip_text(GTK_WIDGET(dialog->remember), meaning.c_str());
    gtk_accessible_update_property(GTK_ACCESSIBLE(dialog->remember),
                                   GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, meaning.c_str(), -1);
    return GTK_WIDGET(dialog->remember);
}

// The details: who was verified, the claim, the request, the fonts' names in full.
GtkWidget* DetailsSection(Dialog* dialog) {
    GtkWidget* details = gtk_expander_new_with_mnemonic(DetailsLabel().c_str());
    NameOnce(details, DetailsLabel());
    std::string detailWords = DetailsText(dialog->question);
    if (!dialog->wholeNames.empty()) {
        detailWords += FontNamesInFullText() + "\n";
        for (const std::string& name : dialog->wholeNames) detailWords += "    " + name + "\n";
    }
    GtkWidget* detailText = Label(detailWords);
    gtk_widget_set_margin_start(detailText, 12);
    // The details can be selected and copied only while they are shown: in this toolkit a
    // focusable child of a closed expander keeps the keyboard focus, and Tab could not get past.
    g_signal_connect(details, "notify::expanded",
                     G_CALLBACK(+[](GtkExpander* expander, GParamSpec*, gpointer data) {
                         auto d = static_cast<Dialog*>(data);
                         bool open = gtk_expander_get_expanded(expander);
                         gtk_widget_set_can_focus(d->detailScroller, open);
                         gtk_label_set_selectable(GTK_LABEL(d->detailText), open);
                         FitScreen(d, open);
                     }),
                     dialog);
    // Long details scroll rather than push the answer buttons off a small screen.
    GtkWidget* detailScroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(detailScroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(detailScroller), true);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(detailScroller), detailText);
    gtk_accessible_update_property(GTK_ACCESSIBLE(detailScroller), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   WithoutMnemonic(DetailsLabel()).c_str(), -1);
    gtk_expander_set_child(GTK_EXPANDER(details), detailScroller);
    gtk_widget_set_can_focus(detailScroller, false);
    dialog->detailText = detailText;
    dialog->detailScroller = detailScroller;
    return details;
}

// The countdown (or room where it would be) and the two answers.
GtkWidget* AnswerRow(Dialog* dialog, GtkWidget* warningText, GtkWidget** deny, GtkWidget** allow) {
    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (dialog->question.timeoutSeconds > 0) {
        dialog->secondsLeft = dialog->question.timeoutSeconds;
        dialog->countdown = GTK_LABEL(Label("", false));
        gtk_widget_set_hexpand(GTK_WIDGET(dialog->countdown), true);
        UpdateCountdown(dialog);
        gtk_box_append(GTK_BOX(bottom), GTK_WIDGET(dialog->countdown));
        g_timeout_add_seconds(1, OnTick, dialog);
    } else {
        GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_hexpand(spacer, true);
        gtk_box_append(GTK_BOX(bottom), spacer);
    }
    *deny = MnemonicButton(DenyLabel());
    *allow = MnemonicButton(AllowLabel());
    // Whichever answer button has the focus, a screen reader reads the warning with it.
    if (warningText)
        for (GtkWidget* button : {*deny, *allow})
            gtk_accessible_update_relation(GTK_ACCESSIBLE(button),
                                           GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, warningText,
                                           nullptr, -1);
    g_signal_connect_swapped(*deny, "clicked",
                             G_CALLBACK(+[](Dialog* d) { Answer(d, DialogAnswer::Kind::Deny); }),
                             dialog);
    g_signal_connect_swapped(*allow, "clicked",
                             G_CALLBACK(+[](Dialog* d) { Answer(d, DialogAnswer::Kind::Allow); }),
                             dialog);
    gtk_box_append(GTK_BOX(bottom), *deny);
    gtk_box_append(GTK_BOX(bottom), *allow);
    return bottom;
}

// Escape and closing the window deny; Enter answers with the preferred button also while a font's
// check box has the focus.
void AddAnswerKeys(Dialog* dialog, GtkWidget* window, GtkWidget* preferred) {
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                         gtk_callback_action_new(
                             +[](GtkWidget*, GVariant*, gpointer d) -> gboolean {
                                 Answer(static_cast<Dialog*>(d), DialogAnswer::Kind::Deny);
                                 return true;
                             },
                             dialog, nullptr)));
    gtk_widget_add_controller(window, keys);

    // A check box would take Enter as a toggle; Space toggles it. Elsewhere Enter does what it
    // does there.
    GtkEventController* enter = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(enter, GTK_PHASE_CAPTURE);
    g_object_set_data(G_OBJECT(enter), "preferred", preferred);
    g_signal_connect(enter, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey* controller, guint keyval, guint,
                                    GdkModifierType state, gpointer data) -> gboolean {
                         auto d = static_cast<Dialog*>(data);
                         if (keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter) return false;
                         if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK))
                             return false;
                         GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(d->window));
                         if (focus && !GTK_IS_CHECK_BUTTON(focus)) return false;
                         auto button = static_cast<GtkWidget*>(
                             g_object_get_data(G_OBJECT(controller), "preferred"));
                         gtk_widget_activate(button);
                         return true;
                     }),
                     dialog);
    gtk_widget_add_controller(window, enter);
    g_signal_connect_swapped(window, "close-request", G_CALLBACK(+[](Dialog* d) -> gboolean {
                                 Answer(d, DialogAnswer::Kind::Deny);
                                 return false;
                             }),
                             dialog);
}

void Build(Dialog* dialog) {
    const DialogQuestion& q = dialog->question;
    dialog->risky = IsRiskyClaim(q.claim);
    GtkWidget* window = NewWindow(dialog);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_start(content, 18);
    gtk_widget_set_margin_end(content, 18);
    gtk_widget_set_margin_top(content, 18);
    gtk_widget_set_margin_bottom(content, 18);

    std::string sentence =
        Headline(q.application, q.fonts.size(), q.document, NameSetting::Isolated);
    gtk_box_append(GTK_BOX(content), Head(q, sentence));
    GtkWidget* warningText = nullptr;
    std::string spokenWarning;
    if (dialog->risky) gtk_box_append(GTK_BOX(content), Warning(q, &warningText, &spokenWarning));
    gtk_accessible_update_property(GTK_ACCESSIBLE(window), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   sentence.c_str(), -1);
    std::string description =
        spokenWarning.empty() ? ExplanationText() : spokenWarning + " " + ExplanationText();
    gtk_accessible_update_property(GTK_ACCESSIBLE(window), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   description.c_str(), -1);

    GtkWidget* fontList = nullptr;
    GtkWidget* scroller = FontScroller(dialog, &fontList);
    gtk_box_append(GTK_BOX(content), scroller);
    gtk_box_append(GTK_BOX(content), SelectionButtons(dialog));
    if (q.offerRemember) gtk_box_append(GTK_BOX(content), RememberBox(dialog));
    gtk_box_append(GTK_BOX(content), DetailsSection(dialog));
    GtkWidget* deny = nullptr;
    GtkWidget* allow = nullptr;
    gtk_box_append(GTK_BOX(content), AnswerRow(dialog, warningText, &deny, &allow));

    // Enter answers with the default button: Allow, unless the sender is risky, where a hurried
    // Enter must not allow anything. The default is drawn as the suggested choice; the other is
    // drawn plain (red would mark Deny as the dangerous one, which in the risky case it is not).
    GtkWidget* preferred = dialog->risky ? deny : allow;
    gtk_widget_add_css_class(preferred, "suggested-action");
    gtk_window_set_default_widget(dialog->window, preferred);
    gtk_window_set_child(dialog->window, content);
    dialog->content = content;
    dialog->room = Room(window);
    int listHeight = NaturalHeight(fontList, -1);
    if (dialog->room.height > 0) listHeight = std::min(listHeight, dialog->room.height / 5);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), listHeight);
    FitScreen(dialog, false);

    AddAnswerKeys(dialog, window, preferred);
    // The safe answer has the focus: a screen reader reads it after the question, and a hurried
    // Space presses what Enter would.
    gtk_window_set_focus(dialog->window, preferred);
}

}  // namespace

// Under the address sanitizer, what the toolkit and its libraries keep until exit is theirs, not
// ours: the leak check looks only at the rest. The sanitizer's runtime looks the function up by
// name, so it is exported despite the build's hidden default visibility.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libgtk-4.so\nleak:libgdk_pixbuf-2.0.so\nleak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libfontconfig.so\n"
           "leak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libX11.so\nleak:libxkbcommon\n"
           "leak:libEGL\nleak:libGL\nleak:libepoxy\nleak:librsvg\nleak:libfreetype\n";
}
#endif

int main(int argc, char** argv) {
    XTUIInitTranslations();
    if (argc > 1 && std::string(argv[1]) == "--version") {
        std::puts("xtui-dialog " XTUI_VERSION);
        return 0;
    }
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(_("Usage: xtui-dialog < QUESTION\n"
                     "The desktop dialog in which xtui-agent asks one font question. It reads\n"
                     "the question, a JSON object, from standard input and writes the answer to\n"
                     "standard output; the agent starts it, one process per question.\n"
                     "\n"
                     "  --help     show this help\n"
                     "  --version  show the version\n"
                     "\n"
                     "Exit status: 0 an answer was written; 2 the question could not be read;\n"
                     "3 no display; 64 a usage error.\n"),
                   stdout);
        return 0;
    }
    if (argc > 1) {
        std::string text = XTUIFormat(_("%s: unknown option '%s'"), "xtui-dialog", argv[1]);
        std::fprintf(stderr, "%s\n", text.c_str());
        return 64;
    }
    std::string error;
    std::optional<DialogQuestion> question = ReadDialogQuestion(ReadAll(stdin), &error);
    if (!question) {
        std::fprintf(stderr, "xtui-dialog: the question cannot be read: %s\n", error.c_str());
        return 2;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "xtui-dialog: no display\n");
        return 3;
    }
    // The name a screen reader gives the application the dialog belongs to.
    g_set_prgname("xtui-dialog");
    g_set_application_name("xtui UI agent");
    auto dialog = std::make_unique<Dialog>();
    dialog->question = std::move(*question);
    Build(dialog.get());
    gtk_window_present(dialog->window);
    while (g_list_model_get_n_items(gtk_window_get_toplevels()) > 0)
        g_main_context_iteration(nullptr, true);
    return 0;
}
