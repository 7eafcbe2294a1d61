// SPDX-License-Identifier: MIT
// Desktop entry files: reading them, the keys of their main group, the program an entry runs,
// and where they live. The per-process index over them is in ZelDesktopEntryIndex.cpp.
#include "ZelDesktopEntry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <zel/ZelFd.h>

namespace zel {

namespace {

// Checked twice in ReadSmallFile, against the reported size and against the bytes read. A file of
// exactly this size is still accepted.
constexpr size_t kMaxEntrySize = size_t{1024} * 1024;
// The deepest level still read: CollectEntries returns at once at depth 7, so a walk begun at 0
// covers seven levels.
constexpr int kMaxDirectoryDepth = 6;

}  // namespace

// Strips blanks and tabs only, so a carriage return has to be removed before the call. Text of
// nothing but blanks gives an empty string.
std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

namespace {

// One pass from left to right, so the output is never unescaped again: `\\n` becomes a backslash
// and an n, not a newline. A lone backslash at the end is kept.
std::string Unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char next = value[++i];
        switch (next) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default:
                out += '\\';
                out += next;
                break;  // left for the Exec quoting rules
        }
    }
    return out;
}

}  // namespace

bool ReadSmallFile(const std::string& path, std::string* text, struct stat* fileStatus) {
    // Non-blocking open: a FIFO planted among the entries must not hang the caller.
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    struct stat& st = *fileStatus;
    // The checks use the open descriptor, not the path, so they apply to the very file that is
    // read below even if the path is replaced meanwhile.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > kMaxEntrySize)
        return false;
    text->clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        text->append(buffer, static_cast<size_t>(n));
        // The file may grow after fstat, so the limit is applied again here. On this failure *text
        // holds a partial read and *fileStatus is already filled in.
        if (text->size() > kMaxEntrySize) return false;
    }
}

bool SameFile(const std::string& path, const struct stat& target) {
    struct stat st;
    // Device and inode together identify a file. Since stat follows symlinks, a link to the target
    // counts as the target.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == target.st_dev &&
           st.st_ino == target.st_ino;
}

namespace {

// The absolute entries of a colon-separated list, in order.
void SplitPathList(const std::string& list, std::vector<std::string>* out) {
    size_t start = 0;
    // With `<=` the last item is handled like the others: for "/a:/b" start goes 0, 3, 6 and the
    // loop ends as 6 exceeds the length 5. A trailing colon yields one empty item, which is
    // dropped.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        if (!item.empty() && item[0] == '/') out->push_back(item);  // relative entries are ignored
        start = end + 1;
    }
}

}  // namespace

// The directories of PATH, or the usual ones when it is unset or empty.
std::vector<std::string> ProgramDirectories(const std::string& pathValue) {
    std::vector<std::string> directories;
    // The default replaces only an empty value. A value holding nothing but relative entries gives
    // an empty list, and then no bare name resolves.
    SplitPathList(pathValue.empty() ? "/usr/local/bin:/usr/bin:/bin" : pathValue, &directories);
    return directories;
}

// What exec would run for `program`: a path as it is, a bare name by the first executable file
// of that name along PATH.
std::optional<std::string> ResolveProgram(const std::string& program,
                                          const std::vector<std::string>& directories) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (program[0] != '/') return std::nullopt;  // relative to what? not to our directory
        // An absolute path is returned without looking at the disk; whether it is the wanted file
        // is decided when the lookup compares it with its target.
        return program;
    }
    for (const std::string& directory : directories) {
        std::string candidate = directory;
        candidate.append("/").append(program);
        struct stat st;
        // Directories usually pass the X_OK test too, hence the check for a regular file.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

bool IsTrue(const std::map<std::string, std::string>& keys, const char* key) {
    auto found = keys.find(key);
    return found != keys.end() && found->second == "true";
}

void CollectEntries(const std::string& directory, const std::string& idPrefix, int depth,
                    std::vector<DesktopEntryFile>* out, std::vector<std::string>* directoriesRead) {
    if (depth > kMaxDirectoryDepth) return;
    // Recorded before the open, so the list also names directories that are missing or unreadable.
    directoriesRead->push_back(directory);
    DIR* dir = opendir(directory.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    // Closed before the recursion below, so nested levels do not each hold a descriptor open.
    closedir(dir);
    // readdir promises no order; sorting makes the result the same for the same contents.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = directory;
        path.append("/").append(name);
        struct stat st;
        // lstat reports a symlink as itself, so a linked directory is not entered, while a link
        // named *.desktop is still collected and followed when it is read.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Real directories only: a symlinked one could loop.
            CollectEntries(path, idPrefix + name + "-", depth + 1, out, directoriesRead);
        } else if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) {
            // The prefix carries the subdirectories: kde/foo.desktop under the starting directory
            // gets the ID "kde-foo.desktop", given an empty first prefix.
            out->push_back({idPrefix + name, path});
        }
    }
}

std::string HomeDirectory() {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    // pw_dir may be null, and building a std::string from null is undefined.
    if (passwd* entry = getpwuid(geteuid())) return entry->pw_dir ? entry->pw_dir : "";
    return {};
}

bool ReadUsableEntry(const std::string& path, const std::vector<std::string>& programDirectories,
                     UsableEntry* entry, struct stat* fileStatus) {
    std::string text;
    if (!ReadSmallFile(path, &text, fileStatus)) return false;
    std::map<std::string, std::string> keys = ParseDesktopEntry(text);
    // Hidden means deleted. NoDisplay only keeps the entry out of menus: it still names the
    // program, so it counts.
    if (IsTrue(keys, "Hidden")) return false;
    auto type = keys.find("Type");
    // An entry without a Type key is accepted; only a different type rules it out.
    if (type != keys.end() && type->second != "Application") return false;
    entry->programs.clear();
    for (const char* key : {"TryExec", "Exec"}) {
        auto found = keys.find(key);
        if (found == keys.end()) continue;
        // TryExec is a plain program name or path, so it is only trimmed. Exec is a command line,
        // from which the first word is taken.
        std::string program = key[0] == 'T' ? Trim(found->second) : ExecProgram(found->second);
        std::optional<std::string> resolved = ResolveProgram(program, programDirectories);
        // A program that does not resolve is skipped, so either key alone is enough to keep the
        // entry.
        if (resolved) entry->programs.push_back(std::move(*resolved));
    }
    if (entry->programs.empty()) return false;
    entry->icon.clear();
    if (auto icon = keys.find("Icon"); icon != keys.end()) entry->icon = Trim(icon->second);
    entry->names.clear();
    for (auto& [key, value] : keys)
        if (key.compare(0, 4, "Name") == 0 && (key.size() == 4 || key[4] == '['))
            entry->names.emplace(key, value);
    return true;
}

std::map<std::string, std::string> ParseDesktopEntry(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inMainGroup = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Advanced before any `continue` below, otherwise a skipped line would be read forever.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (trimmed[0] == '[') {
            // Each group header sets the flag anew, so keys of later groups, such as actions with
            // their own Name and Exec, stay out.
            inMainGroup = trimmed == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        // Only the first equals sign separates: "Exec=env A=b prog" gives the key Exec and the
        // value "env A=b prog".
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = Trim(line.substr(0, equals));
        // Trimmed before unescaping, so a leading blank written as \s survives.
        std::string value = Unescape(Trim(line.substr(equals + 1)));
        if (!key.empty()) keys.emplace(std::move(key), std::move(value));
    }
    return keys;
}

// Expects a value that ParseDesktopEntry has already unescaped. `"/opt/My App/run" %U` gives
// /opt/My App/run; whatever follows the closing quote is ignored.
std::string ExecProgram(const std::string& exec) {
    std::string s = Trim(exec);
    std::string word;
    if (!s.empty() && s[0] == '"') {
        for (size_t i = 1; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) {
                word += s[++i];
            } else if (s[i] == '"') {
                return word;
            } else {
                word += s[i];
            }
        }
        return {};  // unterminated quote: not a program we can name
    }
    size_t end = s.find_first_of(" \t");
    // Without a blank, end is npos and substr returns the whole string. An empty line gives an
    // empty name, which ResolveProgram refuses.
    return s.substr(0, end);
}

std::vector<std::string> LocalizedKeys(const std::string& key, const std::string& locale) {
    std::string lang = locale, country, modifier;
    // The parts are cut from the right, each erase leaving a shorter string: "sr_RS.UTF-8@latin"
    // yields the modifier latin, then loses .UTF-8, then splits into sr and RS.
    size_t at = lang.find('@');
    if (at != std::string::npos) {
        modifier = lang.substr(at + 1);
        lang.erase(at);
    }
    size_t dot = lang.find('.');
    if (dot != std::string::npos) lang.erase(dot);
    size_t underscore = lang.find('_');
    if (underscore != std::string::npos) {
        country = lang.substr(underscore + 1);
        lang.erase(underscore);
    }
    std::vector<std::string> keys;
    // The encoding is gone by now, so "C.UTF-8" is caught here as well and leaves only the plain
    // key.
    if (!lang.empty() && lang != "C" && lang != "POSIX") {
        if (!country.empty() && !modifier.empty())
            keys.push_back(key + "[" + lang + "_" + country + "@" + modifier + "]");
        if (!country.empty()) keys.push_back(key + "[" + lang + "_" + country + "]");
        if (!modifier.empty()) keys.push_back(key + "[" + lang + "@" + modifier + "]");
        keys.push_back(key + "[" + lang + "]");
    }
    keys.push_back(key);
    return keys;
}

std::string MessageLocale() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(variable);
        if (value && *value) return value;
    }
    return {};
}

std::vector<std::string> DataDirectories() {
    std::vector<std::string> directories;
    const char* dataHome = getenv("XDG_DATA_HOME");
    // A relative value is treated as if unset. Without a home directory either, the list starts
    // with the system directories.
    if (dataHome && dataHome[0] == '/') {
        directories.push_back(dataHome);
    } else {
        std::string home = HomeDirectory();
        if (!home.empty()) directories.push_back(home + "/.local/share");
    }
    const char* dataDirs = getenv("XDG_DATA_DIRS");
    SplitPathList(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share", &directories);
    return directories;
}

}  // namespace zel
