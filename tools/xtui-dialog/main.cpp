// xtui-dialog: the question of one application, shown as a desktop dialog. xtui-agent starts it
// for each question, writes the question (a JSON object) to its standard input and reads the
// answer (a JSON object) from its standard output; docs/agent.md describes both. Running apart
// from the agent, a fault of the toolkit ends this process and declines one question, never the
// agent.
//
// Exit status: 0 an answer was written; 2 the question could not be read; 3 no display.
#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DialogExchange.h"
#include "Translation.h"
#include "Wording.h"

namespace {

constexpr size_t kMostInput = 8u << 20;
// The most the font list takes before it scrolls.
constexpr int kListMostHeight = 320;

struct FontRow {
    GtkCheckButton* check = nullptr;
};

struct Dialog {
    DialogQuestion question;
    GtkWindow* window = nullptr;
    std::vector<FontRow> rows;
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

// The family and style of a font file, read with fontconfig; empty when it cannot be read.
std::string FontName(const std::string& path) {
    // Only a regular file is read: a path from the application could name a FIFO or a device,
    // where opening or reading would hang the dialog until its time is up.
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    int count = 0;
    FcPattern* pattern =
        FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
    if (!pattern) return {};
    std::string name;
    FcChar8* family = nullptr;
    FcChar8* style = nullptr;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch) {
        name = reinterpret_cast<const char*>(family);
        if (FcPatternGetString(pattern, FC_STYLE, 0, &style) == FcResultMatch)
            name += std::string(" ") + reinterpret_cast<const char*>(style);
    }
    FcPatternDestroy(pattern);
    return name;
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
    return label;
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

GtkWidget* FontList(Dialog* dialog) {
    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_start(list, 6);
    gtk_widget_set_margin_end(list, 6);
    gtk_widget_set_margin_top(list, 6);
    gtk_widget_set_margin_bottom(list, 6);
    for (const DialogFont& font : dialog->question.fonts) {
        std::string name = FontName(font.path);
        bool local = !font.path.empty();
        std::string title = name.empty() ? font.url : name;
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* check = gtk_check_button_new_with_label(title.c_str());
        gtk_check_button_set_active(GTK_CHECK_BUTTON(check), font.checked);
        gtk_box_append(GTK_BOX(row), check);
        std::string where;
        if (!local) where = FontNotLocalText();
        else if (name.empty()) where = FontUnreadableText();
        else where = font.path;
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
        // What a screen reader says for the check box: the font, and where it comes from.
        std::string spoken = title + ", " + where;
        gtk_accessible_update_property(GTK_ACCESSIBLE(check), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                       spoken.c_str(), -1);
        gtk_box_append(GTK_BOX(list), row);
        dialog->rows.push_back({GTK_CHECK_BUTTON(check)});
    }
    return list;
}

std::string DetailsText(const DialogQuestion& q) {
    std::string text;
    text += DetailLine(DetailProgram(), q.program.empty() ? UnknownText() : q.program);
    text += DetailLine(DetailProcess(), std::to_string(q.pid));
    text +=
        DetailLine(DetailClaimedName(), q.claimedName.empty() ? NoneGivenText() : q.claimedName);
    text += DetailLine(DetailClaimedBundle(),
                       q.claimedBundle.empty() ? NoneGivenText() : q.claimedBundle);
    text += DetailLine(DetailCheck(), ClaimText(q.claim));
    text += DetailRequest() + "\n";
    size_t start = 0;
    while (start < q.request.size()) {
        size_t end = q.request.find('\n', start);
        if (end == std::string::npos) end = q.request.size();
        text += "    " + q.request.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return text;
}

void Build(Dialog* dialog) {
    const DialogQuestion& q = dialog->question;
    dialog->risky = IsRiskyClaim(q.claim);
    GtkWidget* window = gtk_window_new();
    dialog->window = GTK_WINDOW(window);
    gtk_window_set_title(dialog->window, WindowTitle().c_str());
    // The title bar is drawn by the dialog itself, so it looks the same with any window manager.
    gtk_window_set_titlebar(dialog->window, gtk_header_bar_new());
    gtk_window_set_default_size(dialog->window, 600, -1);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_start(content, 18);
    gtk_widget_set_margin_end(content, 18);
    gtk_widget_set_margin_top(content, 18);
    gtk_widget_set_margin_bottom(content, 18);

    // Who asks, and what for, in one sentence beside the application's icon.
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
    std::string sentence = Headline(q.application, q.fonts.size(), q.document);
    GtkWidget* headline = MarkupLabel("<big><b>" + Escaped(sentence) + "</b></big>");
    gtk_box_append(GTK_BOX(words), headline);
    gtk_box_append(GTK_BOX(words), Label(ExplanationText()));
    gtk_box_append(GTK_BOX(head), words);
    gtk_box_append(GTK_BOX(content), head);

    // A risky sender: an icon and a sentence, never a colour alone.
    if (dialog->risky) {
        GtkWidget* warning = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        gtk_widget_add_css_class(warning, "warning");
        GtkWidget* sign = gtk_image_new_from_icon_name("dialog-warning");
        gtk_image_set_icon_size(GTK_IMAGE(sign), GTK_ICON_SIZE_LARGE);
        gtk_widget_set_valign(sign, GTK_ALIGN_START);
        gtk_accessible_update_property(GTK_ACCESSIBLE(sign), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       WarningWord().c_str(), -1);
        gtk_box_append(GTK_BOX(warning), sign);
        std::string text = RiskText(q.claim, q.claimedName, q.claimedBundle, q.program);
        GtkWidget* label = MarkupLabel("<b>" + Escaped(WarningWord()) + ":</b> " + Escaped(text));
        gtk_widget_set_hexpand(label, true);
        gtk_box_append(GTK_BOX(warning), label);
        gtk_box_append(GTK_BOX(content), warning);
    }

    // The fonts: a scrolling list of check boxes, with all / none.
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), kListMostHeight);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), true);
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(scroller), true);
    GtkWidget* fontList = FontList(dialog);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), fontList);
    gtk_widget_set_vexpand(scroller, true);
    gtk_accessible_update_property(GTK_ACCESSIBLE(scroller), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   FontsListName().c_str(), -1);
    gtk_box_append(GTK_BOX(content), scroller);

    GtkWidget* selection = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* all = gtk_button_new_with_mnemonic(SelectAllLabel().c_str());
    GtkWidget* none = gtk_button_new_with_mnemonic(SelectNoneLabel().c_str());
    g_signal_connect_swapped(all, "clicked", G_CALLBACK(+[](Dialog* d) { SetAll(d, true); }),
                             dialog);
    g_signal_connect_swapped(none, "clicked", G_CALLBACK(+[](Dialog* d) { SetAll(d, false); }),
                             dialog);
    gtk_box_append(GTK_BOX(selection), all);
    gtk_box_append(GTK_BOX(selection), none);
    gtk_box_append(GTK_BOX(content), selection);

    if (q.offerRemember) {
        std::string label = RememberLabel();
        dialog->remember = GTK_CHECK_BUTTON(gtk_check_button_new_with_mnemonic(label.c_str()));
        gtk_box_append(GTK_BOX(content), GTK_WIDGET(dialog->remember));
    }

    GtkWidget* details = gtk_expander_new_with_mnemonic(DetailsLabel().c_str());
    GtkWidget* detailText = Label(DetailsText(q));
    gtk_label_set_selectable(GTK_LABEL(detailText), true);
    gtk_widget_set_margin_start(detailText, 12);
    gtk_expander_set_child(GTK_EXPANDER(details), detailText);
    gtk_box_append(GTK_BOX(content), details);

    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (q.timeoutSeconds > 0) {
        dialog->secondsLeft = q.timeoutSeconds;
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
    GtkWidget* deny = gtk_button_new_with_mnemonic(DenyLabel().c_str());
    GtkWidget* allow = gtk_button_new_with_mnemonic(AllowLabel().c_str());
    g_signal_connect_swapped(deny, "clicked",
                             G_CALLBACK(+[](Dialog* d) { Answer(d, DialogAnswer::Kind::Deny); }),
                             dialog);
    g_signal_connect_swapped(allow, "clicked",
                             G_CALLBACK(+[](Dialog* d) { Answer(d, DialogAnswer::Kind::Allow); }),
                             dialog);
    gtk_box_append(GTK_BOX(bottom), deny);
    gtk_box_append(GTK_BOX(bottom), allow);
    gtk_box_append(GTK_BOX(content), bottom);

    // Enter answers with the default button: Allow, unless the sender is risky, where a hurried
    // Enter must not allow anything.
    GtkWidget* preferred = dialog->risky ? deny : allow;
    gtk_widget_add_css_class(preferred, dialog->risky ? "destructive-action" : "suggested-action");
    gtk_window_set_default_widget(dialog->window, preferred);
    gtk_window_set_child(dialog->window, content);
    // The list keeps its whole height, up to a few rows, when Details opens below it; a longer
    // list scrolls. Measured in the dialog's own font, so it follows the desktop's text scale.
    int natural = 0;
    gtk_widget_measure(fontList, GTK_ORIENTATION_VERTICAL, -1, nullptr, &natural, nullptr, nullptr);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller),
                                               std::min(natural, kListMostHeight));

    // Escape and closing the window deny.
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

    // Enter answers with the default button also while a font's check box has the focus (a check
    // box would take Enter as a toggle); Space toggles it. Elsewhere Enter does what it does there.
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
    // The first font's check box has the focus, so Space and Tab work at once.
    if (!dialog->rows.empty()) gtk_widget_grab_focus(GTK_WIDGET(dialog->rows.front().check));
    else gtk_widget_grab_focus(preferred);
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
    auto dialog = std::make_unique<Dialog>();
    dialog->question = std::move(*question);
    Build(dialog.get());
    gtk_window_present(dialog->window);
    while (g_list_model_get_n_items(gtk_window_get_toplevels()) > 0)
        g_main_context_iteration(nullptr, true);
    return 0;
}
