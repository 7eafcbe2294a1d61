// SPDX-License-Identifier: MIT
// Answers the user asked to keep, one per application, keyed by the executable that the peer's
// credentials proved (never by what a request claims). The entries are kept in memory and the
// file is read again only when its stamp (device, inode, size, change times) differs from the one
// read, so `xtui-agent --forget` works while an agent runs at the cost of one lstat per look-up.
// It is opened as the log file is: no symbolic link followed, never blocking (a FIFO planted
// there cannot hang the agent), and only a regular file of this user, not writable by others,
// of at most kMaxFileLength bytes. A file that fails these is not read: nothing is remembered
// while it is there (every question is asked), and no change is written over it. It is replaced
// atomically (a temporary file in the same directory, then rename) so a crash never leaves half
// a file. Each change (read, modify, rewrite) holds an exclusive flock on "remembered-answers.lock"
// beside the file, so two agents of one user, or an agent and `--forget`, never lose each other's
// updates; look-ups need no lock, since the rename replaces the file whole.
//
// A remembered answer is the answer given: a "deny" is kept for the program (every font), an
// "allow" for the fonts it was given for, each checked or not. A later question is answered from
// memory only when every one of its fonts has a kept decision; otherwise it is asked, with the
// kept decisions pre-set.
//
// File: $XDG_STATE_HOME/xtui/remembered-answers (XDG_STATE_HOME defaults to ~/.local/state), one
// line per application: "deny" or "fonts", a tab, the executable's path; under "fonts" a line per
// font: "allow-font" or "deny-font", a tab, the executable's path, a tab, the font's URL. Paths
// and URLs have backslash, tab and newline escaped as \\, \t and \n. Lines starting with '#' and
// lines not of these forms are skipped. An "allow" line, as agents before per-font answers wrote
// it, still means what the user chose then: every font of that program (older agents skip the
// "fonts" form, and ask).
#ifndef XTUI_AGENT_REMEMBERED_ANSWERS_H
#define XTUI_AGENT_REMEMBERED_ANSWERS_H

#include <sys/stat.h>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>

class RememberedAnswers {
public:
    // The store's file for this user, or nothing when neither XDG_STATE_HOME nor HOME is usable.
    static std::optional<std::string> DefaultPath();

    // What tells one version of the file from another.
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        struct timespec modified = {};
        struct timespec changed = {};
        bool operator==(const Stamp& other) const;
    };

    // Far more than any person remembers (a line is the path of a program): 1 MiB.
    static constexpr size_t kMaxFileLength = size_t{1} << 20;

    explicit RememberedAnswers(std::string path) : fPath(std::move(path)) {}
    const std::string& Path() const { return fPath; }

    // The remembered answer for `executable`: true allow, false deny, nothing when none.
    std::optional<bool> Find(const std::string& executable) const;
    // Every entry, by executable; none when the file is missing or cannot be used (*problem then
    // says why, and is empty otherwise).
    std::map<std::string, bool> All(std::string* problem = nullptr) const;

    // Whether the allow kept for `executable` is kept font by font (else, an allow of the older
    // form, for every font).
    bool KeptByFont(const std::string& executable) const;
    // The kept decision for each font of an allowed `executable`, by URL: true allowed.
    std::map<std::string, bool> FontsOf(const std::string& executable) const;

    // These rewrite the file; false (with a reason in *error) when that failed. A deny replaces
    // what was kept for the program; an allow with `fonts` adds those decisions to the kept ones.
    bool Remember(const std::string& executable, bool allow, std::string* error,
                  const std::map<std::string, bool>& fonts = {});
    // Removes the entry for `application`: an executable's path, or a file name that exactly one
    // entry ends in. *removed receives the path that was removed.
    // With `font`, only that font's decision is taken back (the program's other ones stay).
    bool Forget(const std::string& application, std::string* removed, std::string* error,
                const std::string& font = {});

private:
    std::string fPath;
    // What was read last, and the stamp of the file it was read from (size -1: no file).
    mutable std::optional<Stamp> fReadStamp;
    mutable std::map<std::string, bool> fEntries;
    mutable std::map<std::string, std::map<std::string, bool>> fFonts;  // by executable
    mutable std::set<std::string> fPerFont;  // the allows kept font by font
    mutable std::string fProblem;
    mutable bool fReadRacy = false;
    // Reads the file again when its stamp changed; false (with fProblem) when it cannot be used.
    bool Refresh() const;
    bool Write(const std::map<std::string, bool>& entries,
               const std::map<std::string, std::map<std::string, bool>>& fonts,
               const std::set<std::string>& perFont, std::string* error) const;
};

#endif
