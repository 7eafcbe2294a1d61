// SPDX-License-Identifier: MIT
#include "RememberedAnswers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <set>
#include <vector>

#include <zel/ZelFd.h>

namespace {

// A tab separates fields and a newline ends a line in the store, so a path holding either would
// break the format. The backslash is escaped too, so that Unescape can turn the text back without
// ambiguity.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Reads escapes strictly from left to right, each using up two characters: two backslashes and a
// "t" give one backslash and a "t", not a tab. An unknown escape or a lone backslash at the end
// yields nothing, and Parse then skips the whole line.
std::optional<std::string> Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        if (text[i] == '\\') out += '\\';
        else if (text[i] == 't') out += '\t';
        else if (text[i] == 'n') out += '\n';
        else return std::nullopt;
    }
    return out;
}

// Makes each missing directory of `directory` with mode 0700.
bool MakeDirectories(const std::string& directory) {
    // The search starts past the leading slash, and each round takes a longer prefix:
    // "/home/u/state" tries "/home", "/home/u", then the whole path, once find returns npos.
    // EEXIST is the usual result for the upper levels.
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = directory.find('/', slash + 1);
        std::string prefix = directory.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// How long a change waits for another writer (a second agent, `--forget`) to finish. Each holds
// the lock only for one read and one rewrite; a process that keeps it longer makes the change
// fail rather than freeze the agent.
constexpr auto kLockPatience = std::chrono::seconds(2);

// Takes the exclusive lock on the store's lock file beside it, creating both the directory and the
// lock file when missing. The lock ends with the descriptor.
zel::Fd LockStore(const std::string& path, std::string* error) {
    std::string directory = ParentOf(path);
    if (!MakeDirectories(directory)) {
        *error = "cannot create " + directory + ": " + std::strerror(errno);
        return zel::Fd();
    }
    // The lock is on a file of its own because Write renames a new file over the store: a lock on
    // the store itself would stay with the replaced inode, and the next writer could lock the new
    // one at the same time.
    std::string lockPath = path + ".lock";
    zel::Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) {
        *error = "cannot open " + lockPath + ": " + std::strerror(errno);
        return zel::Fd();
    }
    auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    // Polls every 5 ms instead of blocking in flock, which has no timeout of its own. A busy lock
    // or an interrupting signal is tried again until the deadline; other errors end the wait at
    // once.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() > deadline) {
            *error = errno == EWOULDBLOCK ? lockPath + " is held by another process"
                                          : "cannot lock " + lockPath + ": " + std::strerror(errno);
            return zel::Fd();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lock;
}

}  // namespace

// Checking for a leading slash passes over an empty or relative variable as if it were unset. With
// neither variable usable there is no path at all, rather than one that depends on the working
// directory.
std::optional<std::string> RememberedAnswers::DefaultPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/xtui/remembered-answers";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/xtui/remembered-answers";
    return std::nullopt;
}

// Replacing the file by rename shows in the inode, an edit in place in the size or the times. The
// change time is compared as well because a program can set the modification time back, as copying
// tools do.
bool RememberedAnswers::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
}

namespace {

RememberedAnswers::Stamp StampOf(const struct stat& info) {
    RememberedAnswers::Stamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

// Gives the reason to reject the file, or null to accept it. Refresh passes the fstat result of
// the descriptor it reads from, so the answer is about that very file, and the size limit bounds
// the buffer allocated for it.
const char* UnsafeStore(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_uid != ::geteuid()) return "owned by another user";
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
    if (static_cast<uint64_t>(info.st_size) > RememberedAnswers::kMaxFileLength)
        return "larger than 1 MiB";
    return nullptr;
}

using FontDecisions = std::map<std::string, std::map<std::string, bool>>;

// The fields of a line between its tabs, unescaped; nothing when one does not unescape.
std::optional<std::vector<std::string>> Fields(const std::string& line) {
    // Empty fields are kept: "allow" followed by a tab gives two fields, the second empty, which
    // Parse then turns down. A line without tabs gives one field.
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        std::optional<std::string> field =
            Unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (!field) return std::nullopt;
        fields.push_back(std::move(*field));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

void Parse(const std::string& text, std::map<std::string, bool>* entries, FontDecisions* fonts,
           std::set<std::string>* perFont) {
    // Lines that do not fit a known form are skipped, so one damaged line does not cost the
    // others. For a repeated program or font the last line wins, and a last line without its
    // newline still counts.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        std::optional<std::vector<std::string>> fields = Fields(line);
        if (!fields || fields->size() < 2 || (*fields)[1].empty()) continue;
        const std::string& kind = (*fields)[0];
        if (fields->size() == 2 && (kind == "allow" || kind == "deny" || kind == "fonts")) {
            (*entries)[(*fields)[1]] = kind != "deny";
            // Both "fonts" and "allow" are stored as true in the entries; this set is what tells
            // them apart. A later "allow" or "deny" line for the same program takes it out again.
            if (kind == "fonts") perFont->insert((*fields)[1]);
            else perFont->erase((*fields)[1]);
        }
        else if (fields->size() == 3 && !(*fields)[2].empty() &&
                 (kind == "allow-font" || kind == "deny-font"))
            (*fonts)[(*fields)[1]][(*fields)[2]] = kind == "allow-font";
    }
    // A font decision counts only under the program's "fonts" line: a deny is for every font,
    // an allow of the older form for every font too.
    for (auto program = fonts->begin(); program != fonts->end();) {
        // Done after the last line, so font lines may stand before or after their program's
        // "fonts" line.
        if (!perFont->count(program->first)) program = fonts->erase(program);
        else ++program;
    }
}

}  // namespace

// Brings the cached answers in line with the file; the queries call it first. True means the cache
// can be used, a missing file included; false leaves the cache empty and the reason in fProblem.
// It takes no lock, since Write swaps in a complete file by rename.
bool RememberedAnswers::Refresh() const {
    struct stat before;
    if (::lstat(fPath.c_str(), &before) != 0) {
        if (errno != ENOENT) {
            fProblem = fPath + ": " + std::strerror(errno);
            fReadStamp.reset();
            fEntries.clear();
            fFonts.clear();
            fPerFont.clear();
            return false;
        }
        // No file: nothing remembered, and nothing to read until one appears.
        fProblem.clear();
        fEntries.clear();
        fFonts.clear();
        fPerFont.clear();
        fReadStamp = Stamp();
        return true;
    }
    // An unchanged file costs one lstat. The earlier verdict is repeated, not just success: a file
    // that UnsafeStore rejected has its stamp kept as well, with fProblem still set.
    if (fReadStamp && *fReadStamp == StampOf(before) && !fReadRacy) return fProblem.empty();
    fEntries.clear();
    fFonts.clear();
    fPerFont.clear();
    // Without a stamp the next call looks again, so a failure below that sets none, such as a
    // failed open, is retried each time.
    fReadStamp.reset();
    if (S_ISLNK(before.st_mode)) {
        fProblem = fPath + " is a symbolic link";
        return false;
    }
    // The path may have changed since the lstat: O_NOFOLLOW refuses a link put there meanwhile,
    // and O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The checks are then
    // made on the open descriptor.
    zel::Fd fd(::open(fPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        fProblem = fPath + ": " + (errno == ELOOP ? "a symbolic link" : std::strerror(errno));
        return false;
    }
    if (const char* unsafe = UnsafeStore(info)) {
        fProblem = fPath + ": " + unsafe;
        fReadStamp = StampOf(info);  // not looked at again until it changes
        return false;
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // The file may have shrunk since fstat; the zero bytes left over must not reach Parse.
    text.resize(got);
    Parse(text, &fEntries, &fFonts, &fPerFont);
    fProblem.clear();
    // Taken from the descriptor, not from the earlier lstat, so that it belongs to the text just
    // parsed even if the file was replaced in between.
    fReadStamp = StampOf(info);
    // A file's times move in ticks of the kernel's clock: one changed in place within the tick of
    // this read could change again with the same stamp. Such a file is read again next time.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Whole seconds are compared: modified at second 100 and read at 101 gives 1, so it is read
    // again; read at 102 gives 2, and the cache is trusted. A modification time in the future
    // gives a negative number and counts as recent.
    fReadRacy = now.tv_sec - info.st_mtim.tv_sec < 2;
    return true;
}

std::map<std::string, bool> RememberedAnswers::All(std::string* problem) const {
    bool usable = Refresh();
    // Set on success too, to an empty string. Remember and Forget rely on this to tell an
    // unreadable store from an empty one, as both give an empty map.
    if (problem) *problem = fProblem;
    return usable ? fEntries : std::map<std::string, bool>();
}

// Nothing means no answer is stored or the store cannot be used. True also covers a program kept
// by font, so a caller must ask KeptByFont before taking it as an answer for every font.
std::optional<bool> RememberedAnswers::Find(const std::string& executable) const {
    if (executable.empty()) return std::nullopt;
    if (!Refresh()) return std::nullopt;
    auto found = fEntries.find(executable);
    if (found == fEntries.end()) return std::nullopt;
    return found->second;
}

bool RememberedAnswers::KeptByFont(const std::string& executable) const {
    return !executable.empty() && Refresh() && fPerFont.count(executable) != 0;
}

std::map<std::string, bool> RememberedAnswers::FontsOf(const std::string& executable) const {
    if (executable.empty() || !Refresh()) return {};
    // Parse has dropped the font decisions of programs without a "fonts" line, so those give an
    // empty map here.
    auto found = fFonts.find(executable);
    return found == fFonts.end() ? std::map<std::string, bool>() : found->second;
}

bool RememberedAnswers::Remember(const std::string& executable, bool allow, std::string* error,
                                 const std::map<std::string, bool>& fonts) {
    // Held until return, so that the read, the change and the rewrite are one step for other
    // writers. Reading before locking could write back a stale copy and lose their change.
    zel::Fd lock = LockStore(fPath, error);
    if (!lock.valid()) return false;
    // A file that cannot be read is not written over: what it holds is not lost.
    std::map<std::string, bool> entries = All(error);
    if (!error->empty()) return false;
    // Copies of what All has just refreshed. The cache itself is left alone: the rename in Write
    // changes the stamp, and the next query reads the new file.
    FontDecisions decisions = fFonts;
    std::set<std::string> perFont = fPerFont;
    if (allow) {
        // New decisions are merged with the stored ones: with font A allowed before and B denied
        // now, both are kept. The program becomes a "fonts" one even when the map is empty.
        for (const auto& [font, allowed] : fonts) decisions[executable][font] = allowed;
        perFont.insert(executable);
    } else {
        // A deny covers the whole program, so its font decisions go; a later allow starts without
        // them.
        decisions.erase(executable);
        perFont.erase(executable);
    }
    entries[executable] = allow;
    return Write(entries, decisions, perFont, error);
}

bool RememberedAnswers::Forget(const std::string& application, std::string* removed,
                               std::string* error, const std::string& font) {
    zel::Fd lock = LockStore(fPath, error);
    if (!lock.valid()) return false;
    std::map<std::string, bool> entries = All(error);
    if (!error->empty()) return false;
    auto found = entries.find(application);
    // A bare file name is tried only when no entry matches exactly. "editor" finds
    // "/usr/bin/editor", but is refused as ambiguous if "/opt/editor" is remembered too.
    if (found == entries.end() && application.find('/') == std::string::npos) {
        std::vector<std::string> byName;
        for (const auto& [executable, allow] : entries)
            if (executable.substr(executable.rfind('/') + 1) == application)
                byName.push_back(executable);
        if (byName.size() > 1) {
            *error = "more than one remembered program is called " + application +
                     "; give the full path";
            return false;
        }
        if (byName.size() == 1) found = entries.find(byName[0]);
    }
    if (found == entries.end()) {
        *error = "nothing is remembered for " + application;
        return false;
    }
    *removed = found->first;
    FontDecisions decisions = fFonts;
    // With a font given, just that decision goes. The program keeps its "fonts" line even when
    // this was its last font.
    if (!font.empty()) {
        auto program = decisions.find(found->first);
        if (program == decisions.end() || !program->second.erase(font)) {
            *error = "no answer is remembered for " + font + " in " + found->first;
            return false;
        }
        return Write(entries, decisions, fPerFont, error);
    }
    std::set<std::string> perFont = fPerFont;
    perFont.erase(found->first);
    decisions.erase(found->first);
    // Last of the three, because erasing the entry invalidates `found`, whose key the lines above
    // still use.
    entries.erase(found);
    return Write(entries, decisions, perFont, error);
}

// Rewrites the whole store from the three collections; Remember and Forget call it with the lock
// held.
bool RememberedAnswers::Write(const std::map<std::string, bool>& entries,
                              const FontDecisions& fonts, const std::set<std::string>& perFont,
                              std::string* error) const {
    std::string directory = ParentOf(fPath);
    if (!MakeDirectories(directory)) {
        *error = "cannot create " + directory + ": " + std::strerror(errno);
        return false;
    }
    std::string text =
        "# xtui-agent remembered answers: deny|fonts|allow<TAB>executable; under fonts\n"
        "# allow-font|deny-font<TAB>executable<TAB>font URL for each font it was given for\n";
    for (const auto& [executable, allow] : entries) {
        // Font lines are written just for allowed programs in perFont, matching what Parse keeps.
        // Such a program gives a "fonts" line followed by one line for each of its fonts.
        bool byFont = allow && perFont.count(executable);
        text += std::string(!allow ? "deny" : byFont ? "fonts" : "allow") + "\t" +
                Escape(executable) + "\n";
        auto program = fonts.find(executable);
        if (!byFont || program == fonts.end()) continue;
        for (const auto& [font, allowed] : program->second)
            text += std::string(allowed ? "allow-font" : "deny-font") + "\t" + Escape(executable) +
                    "\t" + Escape(font) + "\n";
    }

    // The temporary file is in the store's own directory because rename cannot cross file systems.
    // mkostemp fills in the X's in place, hence the writable, null-terminated copy, and creates
    // the file with mode 0600, which UnsafeStore accepts.
    std::string temporary = fPath + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    zel::Fd file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.valid()) {
        *error = "cannot write in " + directory + ": " + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that the store's name is not given to a file whose contents
    // have yet to reach the disk.
    bool ok = written == text.size() && ::fsync(file.get()) == 0;
    // release() gives up ownership, so the destructor does not close the descriptor again, and
    // closing by hand lets a late write error be seen before the old store is replaced.
    int closeResult = ::close(file.release());
    if (!ok || closeResult != 0 || ::rename(name.data(), fPath.c_str()) != 0) {
        *error = "cannot write " + fPath + ": " + std::strerror(errno);
        ::unlink(name.data());
        return false;
    }
    return true;
}
