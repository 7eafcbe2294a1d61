// The localized-name lookup of the application framework, by desktop entries.
#include "ZelDesktopEntry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include <zel/ZelApplication.h>
#include <zel/ZelFd.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "ZelEntryBarrier.h"

namespace zel {

namespace {

constexpr size_t kMaxEntrySize = size_t{1024} * 1024;
constexpr int kMaxDirectoryDepth = 6;

std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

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
            default: out += '\\'; out += next; break;  // left for the Exec quoting rules
        }
    }
    return out;
}

bool ReadSmallFile(const std::string& path, std::string* text, struct stat* fileStatus) {
    // Non-blocking open: a FIFO planted among the entries must not hang the caller.
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    struct stat& st = *fileStatus;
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
        if (text->size() > kMaxEntrySize) return false;
    }
}

bool SameFile(const std::string& path, const struct stat& target) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == target.st_dev &&
           st.st_ino == target.st_ino;
}

// The absolute entries of a colon-separated list, in order.
void SplitPathList(const std::string& list, std::vector<std::string>* out) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        if (!item.empty() && item[0] == '/') out->push_back(item);  // relative entries are ignored
        start = end + 1;
    }
}

// The directories of PATH, or the usual ones when it is unset or empty.
std::vector<std::string> ProgramDirectories(const std::string& pathValue) {
    std::vector<std::string> directories;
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
        return program;
    }
    for (const std::string& directory : directories) {
        std::string candidate = directory;
        candidate.append("/").append(program);
        struct stat st;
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

struct Candidate {
    std::string id;
    std::string path;
};

void CollectEntries(const std::string& directory, const std::string& idPrefix, int depth,
                    std::vector<Candidate>* out, std::vector<std::string>* directoriesRead) {
    if (depth > kMaxDirectoryDepth) return;
    directoriesRead->push_back(directory);
    DIR* dir = opendir(directory.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = directory;
        path.append("/").append(name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Real directories only: a symlinked one could loop.
            CollectEntries(path, idPrefix + name + "-", depth + 1, out, directoriesRead);
        } else if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) {
            out->push_back({idPrefix + name, path});
        }
    }
}

std::string HomeDirectory() {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    if (passwd* entry = getpwuid(geteuid())) return entry->pw_dir ? entry->pw_dir : "";
    return {};
}

}  // namespace

std::map<std::string, std::string> ParseDesktopEntry(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inMainGroup = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (trimmed[0] == '[') {
            inMainGroup = trimmed == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = Trim(line.substr(0, equals));
        std::string value = Unescape(Trim(line.substr(equals + 1)));
        if (!key.empty()) keys.emplace(std::move(key), std::move(value));
    }
    return keys;
}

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
    return s.substr(0, end);
}

std::vector<std::string> LocalizedKeys(const std::string& key, const std::string& locale) {
    std::string lang = locale, country, modifier;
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

namespace {

// The lookup is asked once per two-way call, and reading every entry costs far more than the
// call's own message. So each process keeps an index of the entries, rebuilt when anything it
// was built from may have changed: the data directories and PATH (their values) and the
// modification times of every directory of entries it read (an entry added, removed or replaced
// by rename, as installing does). An entry edited in place is seen when it is the one that
// matches (its own times are checked on each hit); an edit in place of another entry, or a program
// that appears along an unchanged PATH, waits for one of those to change. Times within a second of
// the scan are not trusted, since a change in the same clock tick would leave them equal.
struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};

    bool operator==(const Stamp& other) const {
        return exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

Stamp StampOf(const struct stat& st) {
    Stamp stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

Stamp StampOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? StampOf(st) : Stamp();
}

struct IndexedEntry {
    std::string id;
    std::string path;
    std::string icon;
    Stamp file;
    std::vector<std::string> programs;  // what TryExec and Exec run, in that order
    std::map<std::string, std::string> names;  // Name and its localized keys
};

struct FileKey {
    dev_t device;
    ino_t inode;
    bool operator==(const FileKey& other) const { return device == other.device && inode == other.inode; }
};

struct FileKeyHash {
    size_t operator()(const FileKey& key) const {
        return std::hash<uint64_t>()(static_cast<uint64_t>(key.inode) * 31 + static_cast<uint64_t>(key.device));
    }
};

struct EntryIndex {
    std::vector<std::string> dataDirectories;
    std::string pathValue;
    std::map<std::string, Stamp> directories;  // of entries, by path
    bool trusted = false;  // no time it rests on was within the racy window of the scan
    std::vector<IndexedEntry> entries;  // in lookup order: earlier entries win
    // Entries by the programs they run: by the program's path, its real path, and its file at the
    // time of the scan. A hit is confirmed against the file as it is now.
    std::unordered_map<std::string, std::vector<size_t>> byPath;
    std::unordered_map<FileKey, std::vector<size_t>, FileKeyHash> byFile;
};

// Any change of a directory or an entry sets its modification time to the clock's tick, so only
// that time needs to be clear of the scan.
bool IsRacy(const Stamp& stamp, const struct timespec& scanStarted) {
    constexpr time_t kClockTickMargin = 1;
    return stamp.exists && stamp.modified.tv_sec + kClockTickMargin >= scanStarted.tv_sec;
}

void AddToIndex(EntryIndex* index, size_t entry, const std::string& program) {
    auto add = [entry](std::vector<size_t>& list) {
        if (list.empty() || list.back() != entry) list.push_back(entry);
    };
    add(index->byPath[program]);
    char real[PATH_MAX];
    if (realpath(program.c_str(), real)) add(index->byPath[real]);
    struct stat st;
    if (stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode)) add(index->byFile[{st.st_dev, st.st_ino}]);
}

std::unique_ptr<EntryIndex> BuildIndex(std::vector<std::string> dataDirectories, std::string pathValue) {
    struct timespec scanStarted;
    clock_gettime(CLOCK_REALTIME, &scanStarted);
    auto index = std::make_unique<EntryIndex>();
    index->dataDirectories = std::move(dataDirectories);
    index->pathValue = std::move(pathValue);
    std::vector<std::string> programDirectories = ProgramDirectories(index->pathValue);

    std::set<std::string> seenIDs;
    std::vector<std::string> directoriesRead;
    bool trusted = true;
    for (const std::string& directory : index->dataDirectories) {
        std::vector<Candidate> candidates;
        CollectEntries(directory + "/applications", "", 0, &candidates, &directoriesRead);
        for (const Candidate& candidate : candidates) {
            if (!seenIDs.insert(candidate.id).second) continue;  // shadowed by an earlier directory
            std::string text;
            struct stat fileStatus;
            if (!ReadSmallFile(candidate.path, &text, &fileStatus)) continue;
            std::map<std::string, std::string> keys = ParseDesktopEntry(text);
            // Hidden means deleted. NoDisplay only keeps the entry out of menus: it still names
            // the program, so it counts.
            if (IsTrue(keys, "Hidden")) continue;
            auto type = keys.find("Type");
            if (type != keys.end() && type->second != "Application") continue;
            IndexedEntry entry;
            entry.id = candidate.id;
            entry.path = candidate.path;
            if (auto icon = keys.find("Icon"); icon != keys.end()) entry.icon = Trim(icon->second);
            entry.file = StampOf(fileStatus);
            trusted = trusted && !IsRacy(entry.file, scanStarted);
            for (const char* key : {"TryExec", "Exec"}) {
                auto found = keys.find(key);
                if (found == keys.end()) continue;
                std::string program = key[0] == 'T' ? Trim(found->second) : ExecProgram(found->second);
                std::optional<std::string> resolved = ResolveProgram(program, programDirectories);
                if (resolved) entry.programs.push_back(std::move(*resolved));
            }
            if (entry.programs.empty()) continue;
            for (auto& [key, value] : keys)
                if (key.compare(0, 4, "Name") == 0 && (key.size() == 4 || key[4] == '[')) entry.names.emplace(key, value);
            size_t position = index->entries.size();
            for (const std::string& program : entry.programs) AddToIndex(index.get(), position, program);
            index->entries.push_back(std::move(entry));
        }
    }
    for (const std::string& directory : directoriesRead) index->directories.emplace(directory, Stamp());
    for (auto& [path, stamp] : index->directories) {
        stamp = StampOf(path);
        trusted = trusted && !IsRacy(stamp, scanStarted);
    }
    index->trusted = trusted;
    return index;
}

bool IndexIsCurrent(const EntryIndex& index, const std::vector<std::string>& dataDirectories,
                    const std::string& pathValue) {
    if (!index.trusted || index.dataDirectories != dataDirectories || index.pathValue != pathValue) return false;
    for (const auto& [path, stamp] : index.directories)
        if (!(StampOf(path) == stamp)) return false;
    return true;
}

std::mutex gIndexLock;
std::unique_ptr<EntryIndex> gIndex;  // guarded by gIndexLock

// The first entry, in lookup order, that runs the file `target`; null when none does. `stale`
// says that the matching entry's file is no longer the one indexed.
const IndexedEntry* FindInIndex(const EntryIndex& index, const std::string& executablePath,
                                const struct stat& target, bool* stale) {
    std::vector<size_t> candidates;
    auto byPath = index.byPath.find(executablePath);
    if (byPath != index.byPath.end()) candidates = byPath->second;
    auto byFile = index.byFile.find({target.st_dev, target.st_ino});
    if (byFile != index.byFile.end()) candidates.insert(candidates.end(), byFile->second.begin(), byFile->second.end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (size_t position : candidates) {
        const IndexedEntry& entry = index.entries[position];
        for (const std::string& program : entry.programs) {
            // The executable's own path was stat'ed a moment ago: that is `target`.
            bool same = program == executablePath ? S_ISREG(target.st_mode) != 0 : SameFile(program, target);
            if (!same) continue;
            *stale = !(StampOf(entry.path) == entry.file);
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<DesktopEntryMatch> FindDesktopEntryForExecutable(const std::string& executablePath) {
    struct stat target;
    if (stat(executablePath.c_str(), &target) != 0) return std::nullopt;
    std::vector<std::string> dataDirectories = DataDirectories();
    const char* pathVariable = getenv("PATH");
    std::string pathValue = pathVariable ? pathVariable : "";

    std::lock_guard<std::mutex> hold(gIndexLock);
    if (!gIndex || !IndexIsCurrent(*gIndex, dataDirectories, pathValue))
        gIndex = BuildIndex(dataDirectories, pathValue);
    bool stale = false;
    const IndexedEntry* entry = FindInIndex(*gIndex, executablePath, target, &stale);
    if (stale) {
        gIndex = BuildIndex(std::move(dataDirectories), std::move(pathValue));
        entry = FindInIndex(*gIndex, executablePath, target, &stale);
    }
    if (!entry) return std::nullopt;
    DesktopEntryMatch match;
    match.id = entry->id;
    if (!entry->icon.empty()) match.icon = entry->icon;
    for (const std::string& key : LocalizedKeys("Name", MessageLocale())) {
        auto found = entry->names.find(key);
        if (found == entry->names.end() || found->second.empty()) continue;
        match.name = found->second;
        break;
    }
    return match;
}

}  // namespace zel

namespace {

// The entry for the file of a file URL.
std::optional<zel::DesktopEntryMatch> DesktopEntryForURL(const __ZelURL* url) {
    if (!url) return std::nullopt;
    const __ZelString* path = ZelURLCopyFileSystemPath(url);
    if (!path) return std::nullopt;
    ZelIndex length = 0;
    const char* bytes = ZelStringGetUTF8Ptr(path, &length);
    std::string executablePath = bytes ? std::string(bytes, static_cast<size_t>(length)) : "";
    ZelRelease(path);
    if (executablePath.empty()) return std::nullopt;
    return zel::FindDesktopEntryForExecutable(executablePath);
}

}  // namespace

static bool GetLocalizedName(const __ZelURL* url, const __ZelString** name);

bool ZelURLGetLocalizedName(const __ZelURL* url, const __ZelString** name) {
    return ZelEntryBarrier("ZelURLGetLocalizedName", false, [&] { return GetLocalizedName(url, name); });
}

static bool GetLocalizedName(const __ZelURL* url, const __ZelString** name) {
    std::optional<zel::DesktopEntryMatch> match = DesktopEntryForURL(url);
    if (!match) return false;
    const __ZelString* result = nullptr;
    if (match->name) {
        // Entries are UTF-8 by their format; a name that is not gives no name.
        result = ZelStringCreateWithBytes(kZelAllocatorDefault,
                                          reinterpret_cast<const uint8_t*>(match->name->data()),
                                          static_cast<ZelIndex>(match->name->size()),
                                          kZelStringEncodingUTF8, false);
        ZelReleaseScopeAdd(result);
    }
    if (name) *name = result;
    return true;
}

namespace {

// A temporary string of UTF-8 bytes; null when they are not UTF-8.
const __ZelString* TemporaryString(const std::string& text) {
    const __ZelString* string = ZelStringCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
        static_cast<ZelIndex>(text.size()), kZelStringEncodingUTF8, false);
    ZelReleaseScopeAdd(string);
    return string;
}

}  // namespace

bool ZelURLGetDesktopEntry(const __ZelURL* url, const __ZelString** desktopFileID,
                           const __ZelString** icon) {
    std::optional<zel::DesktopEntryMatch> match = DesktopEntryForURL(url);
    if (!match) return false;
    if (desktopFileID) *desktopFileID = TemporaryString(match->id);
    if (icon) *icon = match->icon ? TemporaryString(*match->icon) : nullptr;
    return true;
}
