// The localized-name lookup of the application framework: a per-process index of the desktop
// entries by the programs they run, and the entry points that ask it.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include <zel/ZelApplication.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "ZelDesktopEntry.h"
#include "ZelEntryBarrier.h"

namespace zel {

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
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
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
    std::vector<std::string> programs;         // what TryExec and Exec run, in that order
    std::map<std::string, std::string> names;  // Name and its localized keys
};

struct FileKey {
    dev_t device;
    ino_t inode;
    bool operator==(const FileKey& other) const {
        return device == other.device && inode == other.inode;
    }
};

struct FileKeyHash {
    size_t operator()(const FileKey& key) const {
        return std::hash<uint64_t>()(static_cast<uint64_t>(key.inode) * 31 +
                                     static_cast<uint64_t>(key.device));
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
    if (stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        add(index->byFile[{st.st_dev, st.st_ino}]);
}

std::unique_ptr<EntryIndex> BuildIndex(std::vector<std::string> dataDirectories,
                                       std::string pathValue) {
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
        std::vector<DesktopEntryFile> candidates;
        CollectEntries(directory + "/applications", "", 0, &candidates, &directoriesRead);
        for (const DesktopEntryFile& candidate : candidates) {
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
                std::string program =
                    key[0] == 'T' ? Trim(found->second) : ExecProgram(found->second);
                std::optional<std::string> resolved = ResolveProgram(program, programDirectories);
                if (resolved) entry.programs.push_back(std::move(*resolved));
            }
            if (entry.programs.empty()) continue;
            for (auto& [key, value] : keys)
                if (key.compare(0, 4, "Name") == 0 && (key.size() == 4 || key[4] == '['))
                    entry.names.emplace(key, value);
            size_t position = index->entries.size();
            for (const std::string& program : entry.programs)
                AddToIndex(index.get(), position, program);
            index->entries.push_back(std::move(entry));
        }
    }
    for (const std::string& directory : directoriesRead)
        index->directories.emplace(directory, Stamp());
    for (auto& [path, stamp] : index->directories) {
        stamp = StampOf(path);
        trusted = trusted && !IsRacy(stamp, scanStarted);
    }
    index->trusted = trusted;
    return index;
}

bool IndexIsCurrent(const EntryIndex& index, const std::vector<std::string>& dataDirectories,
                    const std::string& pathValue) {
    if (!index.trusted || index.dataDirectories != dataDirectories || index.pathValue != pathValue)
        return false;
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
    if (byFile != index.byFile.end())
        candidates.insert(candidates.end(), byFile->second.begin(), byFile->second.end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (size_t position : candidates) {
        const IndexedEntry& entry = index.entries[position];
        for (const std::string& program : entry.programs) {
            // The executable's own path was stat'ed a moment ago: that is `target`.
            bool same = program == executablePath ? S_ISREG(target.st_mode) != 0
                                                  : SameFile(program, target);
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
    return ZelEntryBarrier("ZelURLGetLocalizedName", false,
                           [&] { return GetLocalizedName(url, name); });
}

static bool GetLocalizedName(const __ZelURL* url, const __ZelString** name) {
    std::optional<zel::DesktopEntryMatch> match = DesktopEntryForURL(url);
    if (!match) return false;
    const __ZelString* result = nullptr;
    if (match->name) {
        // Entries are UTF-8 by their format; a name that is not gives no name.
        result = ZelStringCreateWithBytes(
            kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(match->name->data()),
            static_cast<ZelIndex>(match->name->size()), kZelStringEncodingUTF8, false);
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
