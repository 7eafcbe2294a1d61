// SPDX-License-Identifier: MIT
// The localized-name lookup of the application framework: the answers each process keeps, over
// the data directories' indexes of desktop entries, and the entry points that ask it.
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <zel/ZelApplication.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "ZelDesktopEntry.h"
#include "ZelDesktopEntryIndexFile.h"
#include "ZelEntryBarrier.h"

namespace zel {

namespace {

// The lookup is asked once per two-way call, and reading every entry costs far more than the
// call's own message. So each data directory's entries are indexed by the programs they run, the
// index kept in the user's cache for the next process (ZelDesktopEntryIndexFile.cpp), and each
// process keeps its answers, both valid while what they were built from is as it was: the data
// directories and PATH (their values) and the modification times of every directory of entries
// read (an entry added, removed or replaced by rename, as installing does). The entry an answer
// names is read again whenever its own times change, so an entry edited in place is seen when it
// is the one that matches; an edit in place of another entry, or a program that appears along an
// unchanged PATH, waits for one of those to change. Times within a second of the scan are not
// trusted, since a change in the same clock tick would leave them equal.
struct KnownAnswer {
    std::string executablePath;
    uint64_t device = 0, inode = 0;  // of the executable
    std::vector<std::string> dataDirectories;
    std::string pathValue;
    std::vector<std::pair<std::string, Stamp>> directories;  // of all indexes used
    bool found = false;
    std::string id, icon;
    std::map<std::string, std::string> names;  // Name and its localized keys
    std::string entryPath;
    Stamp entryFile;
    std::vector<std::string> programs;  // the entry's, resolved
};

constexpr size_t kMaxKnownAnswers = 32;  // an agent asks for many programs; one asks for itself

std::mutex gIndexLock;
std::vector<KnownAnswer> gAnswers;  // guarded by gIndexLock, the latest last
// Scans this process could not keep in a file (no cache of the user's), by data directory. Kept
// indexes are read again from their file when a new answer is needed: a few records each time.
std::map<std::string, std::unique_ptr<DirectoryIndex>> gScans;  // guarded by gIndexLock

// Whether `program`, a resolved program of an entry, is the file `target` at `executablePath`.
bool RunsTarget(const std::string& program, const std::string& executablePath,
                const struct stat& target) {
    // The executable's own path was stat'ed a moment ago: that is `target`.
    return program == executablePath ? S_ISREG(target.st_mode) != 0 : SameFile(program, target);
}

bool StillHolds(const KnownAnswer& answer, const struct stat& target,
                const std::vector<std::string>& dataDirectories, const std::string& pathValue) {
    if (answer.device != static_cast<uint64_t>(target.st_dev) ||
        answer.inode != static_cast<uint64_t>(target.st_ino) ||
        answer.dataDirectories != dataDirectories || answer.pathValue != pathValue)
        return false;
    for (const auto& [path, stamp] : answer.directories)
        if (!(StampOf(path) == stamp)) return false;
    if (!answer.found) return true;
    if (!(StampOf(answer.entryPath) == answer.entryFile)) return false;
    for (const std::string& program : answer.programs)
        if (RunsTarget(program, answer.executablePath, target)) return true;
    return false;
}

// The index of one data directory: this process's scan when it has one that still holds, else
// the kept file's or a new scan.
const DirectoryIndex* IndexOf(const std::string& dataDirectory, const std::string& pathValue,
                              std::unique_ptr<DirectoryIndex>* opened) {
    auto scan = gScans.find(dataDirectory);
    if (scan != gScans.end()) {
        if (scan->second->Trusted() && scan->second->PathValue() == pathValue &&
            scan->second->IsCurrent())
            return scan->second.get();
        gScans.erase(scan);
    }
    *opened = DirectoryIndex::Open(dataDirectory, pathValue);
    if (!*opened) return nullptr;
    if ((*opened)->Kept() || !(*opened)->Trusted()) return opened->get();
    const DirectoryIndex* kept = opened->get();
    gScans[dataDirectory] = std::move(*opened);
    return kept;
}

// An entry path an index may name: a file under the data directory's applications directory.
bool IsEntryOf(const std::string& path, const std::string& dataDirectory) {
    std::string prefix = dataDirectory + "/applications/";
    return path.compare(0, prefix.size(), prefix) == 0 && path.find("/../") == std::string::npos &&
           path.find("/./") == std::string::npos;
}

KnownAnswer LookUp(const std::string& executablePath, const struct stat& target,
                   const std::vector<std::string>& dataDirectories, const std::string& pathValue,
                   bool* trusted) {
    KnownAnswer answer;
    answer.executablePath = executablePath;
    answer.device = static_cast<uint64_t>(target.st_dev);
    answer.inode = static_cast<uint64_t>(target.st_ino);
    answer.dataDirectories = dataDirectories;
    answer.pathValue = pathValue;
    *trusted = true;
    std::vector<std::unique_ptr<DirectoryIndex>> opened(dataDirectories.size());
    std::vector<const DirectoryIndex*> indexes;
    for (size_t i = 0; i < dataDirectories.size(); i++) {
        const DirectoryIndex* index = IndexOf(dataDirectories[i], pathValue, &opened[i]);
        if (!index) {
            *trusted = false;
            return answer;
        }
        *trusted = *trusted && index->Trusted();
        answer.directories.insert(answer.directories.end(), index->Directories().begin(),
                                  index->Directories().end());
        indexes.push_back(index);
    }
    std::vector<std::string> programDirectories = ProgramDirectories(pathValue);
    for (size_t k = 0; k < indexes.size(); k++) {
        for (uint32_t position : indexes[k]->Candidates(executablePath, target)) {
            std::string id, path;
            if (!indexes[k]->Entry(position, &id, &path) || !IsEntryOf(path, dataDirectories[k]))
                continue;
            // An entry of the same ID in an earlier directory shadows this one, also when it is
            // Hidden or does not match.
            bool shadowed = false;
            for (size_t j = 0; j < k && !shadowed; j++) shadowed = indexes[j]->HasID(id);
            if (shadowed) continue;
            UsableEntry entry;
            struct stat fileStatus;
            if (!ReadUsableEntry(path, programDirectories, &entry, &fileStatus)) continue;
            bool runs = false;
            for (const std::string& program : entry.programs)
                runs = runs || RunsTarget(program, executablePath, target);
            if (!runs) continue;
            struct timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            answer.found = true;
            answer.entryPath = path;
            answer.entryFile = StampOf(fileStatus);
            *trusted = *trusted && !IsRacy(answer.entryFile, now);
            answer.programs = std::move(entry.programs);
            answer.id = id;
            answer.icon = std::move(entry.icon);
            answer.names = std::move(entry.names);
            return answer;
        }
    }
    return answer;
}

// The match of a found answer, its name in the locale of the moment.
DesktopEntryMatch MatchOf(const KnownAnswer& answer) {
    DesktopEntryMatch match;
    match.id = answer.id;
    if (!answer.icon.empty()) match.icon = answer.icon;
    for (const std::string& directory : answer.dataDirectories)
        if (IsEntryOf(answer.entryPath, directory)) {
            match.dataDirectory = directory;
            break;
        }
    for (const std::string& key : LocalizedKeys("Name", MessageLocale())) {
        auto found = answer.names.find(key);
        if (found == answer.names.end() || found->second.empty()) continue;
        match.name = found->second;
        break;
    }
    return match;
}

}  // namespace

std::optional<DesktopEntryMatch> FindDesktopEntryForExecutable(const std::string& executablePath) {
    struct stat target;
    if (stat(executablePath.c_str(), &target) != 0) return std::nullopt;
    std::vector<std::string> dataDirectories = DataDirectories();
    const char* pathVariable = getenv("PATH");
    std::string pathValue = pathVariable ? pathVariable : "";

    std::lock_guard<std::mutex> hold(gIndexLock);
    for (auto known = gAnswers.begin(); known != gAnswers.end(); ++known) {
        if (known->executablePath != executablePath) continue;
        if (StillHolds(*known, target, dataDirectories, pathValue)) {
            if (!known->found) return std::nullopt;
            return MatchOf(*known);
        }
        gAnswers.erase(known);
        break;
    }
    bool trusted = false;
    KnownAnswer answer = LookUp(executablePath, target, dataDirectories, pathValue, &trusted);
    std::optional<DesktopEntryMatch> result;
    if (answer.found) result = MatchOf(answer);
    if (trusted) {
        if (gAnswers.size() >= kMaxKnownAnswers) gAnswers.erase(gAnswers.begin());
        gAnswers.push_back(std::move(answer));
    }
    return result;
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

bool ZelURLGetProgramEntry(const __ZelURL* url, ZelProgramEntry* entry) {
    return ZelEntryBarrier("ZelURLGetProgramEntry", false, [&] {
        std::optional<zel::DesktopEntryMatch> match = DesktopEntryForURL(url);
        if (!match) return false;
        if (entry) {
            entry->name = match->name ? TemporaryString(*match->name) : nullptr;
            entry->desktopFileID = TemporaryString(match->id);
            entry->icon = match->icon ? TemporaryString(*match->icon) : nullptr;
            entry->dataDirectory = TemporaryString(match->dataDirectory);
        }
        return true;
    });
}
