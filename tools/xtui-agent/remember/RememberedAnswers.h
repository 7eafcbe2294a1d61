// Answers the user asked to keep, one per application, keyed by the executable that the peer's
// credentials proved (never by what a request claims). The file is read anew for each look-up
// and each change, so `xtui-agent --forget` works while an agent runs, and it is replaced
// atomically (a temporary file in the same directory, then rename) so a crash never leaves half
// a file. Each change (read, modify, rewrite) holds an exclusive flock on "remembered-answers.lock"
// beside the file, so two agents of one user, or an agent and `--forget`, never lose each other's
// updates; look-ups need no lock, since the rename replaces the file whole.
//
// File: $XDG_STATE_HOME/xtui/remembered-answers (XDG_STATE_HOME defaults to ~/.local/state), one
// line per application: "allow" or "deny", a tab, the executable's path with backslash, tab and
// newline escaped as \\, \t and \n. Lines starting with '#' and lines not of this form are skipped.
#ifndef XTUI_AGENT_REMEMBERED_ANSWERS_H
#define XTUI_AGENT_REMEMBERED_ANSWERS_H

#include <map>
#include <optional>
#include <string>

class RememberedAnswers {
public:
    // The store's file for this user, or nothing when neither XDG_STATE_HOME nor HOME is usable.
    static std::optional<std::string> DefaultPath();

    explicit RememberedAnswers(std::string path) : fPath(std::move(path)) {}
    const std::string& Path() const { return fPath; }

    // The remembered answer for `executable`: true allow, false deny, nothing when none.
    std::optional<bool> Find(const std::string& executable) const;
    // Every entry, by executable.
    std::map<std::string, bool> All() const;

    // These rewrite the file; false (with a reason in *error) when that failed.
    bool Remember(const std::string& executable, bool allow, std::string* error);
    // Removes the entry for `application`: an executable's path, or a file name that exactly one
    // entry ends in. *removed receives the path that was removed.
    bool Forget(const std::string& application, std::string* removed, std::string* error);

private:
    std::string fPath;
    bool Write(const std::map<std::string, bool>& entries, std::string* error) const;
};

#endif
