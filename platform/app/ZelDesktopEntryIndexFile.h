// SPDX-License-Identifier: MIT
// The index of one data directory's desktop entries by the programs they run, kept in a file of
// the user's cache so that a process's first lookup reads a few records instead of every entry.
#ifndef ZEL_DESKTOP_ENTRY_INDEX_FILE_H
#define ZEL_DESKTOP_ENTRY_INDEX_FILE_H

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <zel/ZelFd.h>

namespace zel {

// What a file or directory was when it was looked at: a change of it changes one of these.
struct Stamp {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};

    bool operator==(const Stamp& other) const;
};

Stamp StampOf(const struct stat& st);
Stamp StampOf(const std::string& path);

// Whether a change within the same clock tick as `scanStarted` could leave the stamp as it is.
bool IsRacy(const Stamp& stamp, const struct timespec& scanStarted);

// The index of <dataDirectory>/applications, built for one value of PATH (bare program names
// are resolved along it). It tells which entries may run a program; whoever asks confirms that
// by reading the entry itself, so a damaged or planted index can hide an entry at worst, never
// make one name a program it does not run.
class DirectoryIndex {
public:
    // The kept index of the directory when it is current, else a new scan (kept for the next
    // process when its times can be trusted and the cache is ours). Null only when out of memory.
    static std::unique_ptr<DirectoryIndex> Open(const std::string& dataDirectory,
                                                const std::string& pathValue);
    // A new scan, kept nowhere (white-box tests, and the file's own writer).
    static std::unique_ptr<DirectoryIndex> Scan(const std::string& dataDirectory,
                                                const std::string& pathValue);

    const std::string& DataDirectory() const { return fDataDirectory; }
    const std::string& PathValue() const { return fPathValue; }
    // Every directory of entries the scan read, with what it was then.
    const std::vector<std::pair<std::string, Stamp>>& Directories() const { return fDirectories; }
    // No time the index rests on was within a clock tick of its scan.
    bool Trusted() const { return fTrusted; }
    // Whether the directories are still as they were.
    bool IsCurrent() const;
    // Whether the index came from the kept file (rather than a scan of this process).
    bool FromFile() const { return fFile.valid(); }
    // Whether the index is in the kept file now (read from it, or a scan written to it).
    bool Kept() const { return fFile.valid() || fKept; }

    // Positions, in lookup order, of the entries whose programs were the file at `path` or the
    // file `target` when indexed.
    std::vector<uint32_t> Candidates(const std::string& path, const struct stat& target) const;
    // The desktop-file ID and path of the entry at `position`.
    bool Entry(uint32_t position, std::string* id, std::string* path) const;
    // Whether the directory has an entry of this desktop-file ID (any entry: a hidden or broken
    // one shadows those of later directories too).
    bool HasID(const std::string& id) const;

    // The file the index of `dataDirectory` is kept in; empty when the user has no cache.
    static std::string FilePath(const std::string& dataDirectory);

private:
    DirectoryIndex() = default;
    bool Read(uint64_t offset, size_t length, void* out) const;
    bool String(uint64_t offset, uint32_t length, std::string* out) const;
    bool Load(Fd file, const struct stat& fileStatus);
    // Positions of the records of `hash` in the sorted table at `offset` of `count` records.
    std::vector<uint32_t> Find(uint64_t tableOffset, uint32_t count, uint64_t hash) const;

    std::string fDataDirectory, fPathValue;
    std::vector<std::pair<std::string, Stamp>> fDirectories;
    bool fTrusted = false;
    bool fKept = false;
    std::string fImage;  // a scan's index, laid out as in the file
    Fd fFile;            // or the kept file, read as asked
    uint64_t fSize = 0;
    uint32_t fEntryCount = 0, fIDCount = 0, fKeyCount = 0;
    uint64_t fEntriesOffset = 0, fIDsOffset = 0, fKeysOffset = 0, fStringsOffset = 0;
};

}  // namespace zel

#endif
