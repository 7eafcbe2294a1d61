// SPDX-License-Identifier: MIT
// One data directory's index of desktop entries, scanned or read from the user's cache.
//
// The file is a cache of this machine (native byte order, checked), written whole under a
// temporary name and renamed into place, so a reader sees an old file or a new one, never half of
// one. It is read in the few records a lookup needs: a header, the directories it was built from
// (their times say whether it is current), and binary searches in two sorted tables of hashes.
// Everything read is bounds-checked against the file's size, so a damaged or planted file costs a
// new scan or a missed entry, never a wrong read; the entries it names are read and checked again
// by the lookup.
#include "ZelDesktopEntryIndexFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "ZelDesktopEntry.h"

namespace zel {

// Two stamps of missing paths are equal, since both hold the defaults. A directory that was absent
// at the scan and is still absent therefore counts as unchanged. The change time is compared as
// well because a program can set a modification time back, but not the change time.
bool Stamp::operator==(const Stamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
}

Stamp StampOf(const struct stat& st) {
    Stamp stamp;
    stamp.exists = true;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<int64_t>(st.st_size);
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

// This follows symbolic links, so a linked directory is stamped by its target. Any failure of
// stat, not just a missing path, gives the default stamp with `exists` false.
Stamp StampOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? StampOf(st) : Stamp();
}

// Any change of a directory or an entry sets its modification time to the clock's tick, so only
// that time needs to be clear of the scan.
bool IsRacy(const Stamp& stamp, const struct timespec& scanStarted) {
    // Whole seconds are compared, with one second of margin. For a scan started at second 100, a
    // time in second 99 is racy (99 + 1 >= 100) and one in second 98 is clear. A time in the
    // future is racy too, and a missing path never is.
    constexpr time_t kClockTickMargin = 1;
    return stamp.exists && stamp.modified.tv_sec + kClockTickMargin >= scanStarted.tv_sec;
}

namespace {

// These are exactly eight characters with no terminating null, so they are copied and compared
// with memcpy and memcmp, never as a C string.
constexpr char kMagic[8] = {'Z', 'E', 'L', 'D', 'E', 'I', 'X', '1'};
// The value is stored in the machine's own order. A machine of the opposite order would read
// 0x0807060504030201, find it unequal and reject the file before using any other number in it.
constexpr uint64_t kByteOrder = 0x0102030405060708;
// The limit holds on both sides: WriteFile refuses a larger image and Open does not load a larger
// file.
constexpr uint64_t kMaxFileSize = uint64_t{64} * 1024 * 1024;
constexpr uint64_t kMaxDirectories = 100000;
constexpr size_t kMaxMatches = 1024;  // records of one hash a search looks at

// Table offsets count from the start of the file, but string offsets count from `stringsOffset`.
// All members are eight bytes wide, so the struct is 136 bytes with no padding, and it is written
// and read as raw memory. A change of the layout must also change kMagic, or old files would be
// read with the new meaning.
struct FileHeader {
    char magic[8];
    uint64_t byteOrder;
    uint64_t totalSize;
    uint64_t dataDirectoryOffset, dataDirectoryLength;  // in the string area
    uint64_t pathOffset, pathLength;
    uint64_t directoryCount, directoriesOffset;
    uint64_t entryCount, entriesOffset;
    uint64_t idCount, idsOffset;
    uint64_t keyCount, keysOffset;
    uint64_t stringsOffset, stringsSize;
};

// A Stamp with its path, widened to 64-bit fields so that the record has no padding and does not
// depend on the width of time_t or long.
struct DirectoryRecord {
    uint64_t pathOffset, pathLength;
    uint64_t exists, device, inode;
    int64_t size, modifiedSeconds, modifiedNanoseconds, changedSeconds, changedNanoseconds;
};

// A record's index in its table is the "position" that the hash tables and the public methods use,
// so this table must keep the order in which Scan added the entries.
struct EntryRecord {
    uint64_t idOffset, idLength, pathOffset, pathLength;
};

struct HashRecord {
    uint64_t hash;
    uint64_t position;  // of the entry
    // Ties on the hash are ordered by position, so the entries of one hash come out of Find in
    // scan order.
    bool operator<(const HashRecord& other) const {
        return hash != other.hash ? hash < other.hash : position < other.position;
    }
};

// A 64-bit FNV-1a hash: XOR a byte in, then multiply, with unsigned wraparound. The kind is mixed
// in first, so path keys and file keys can share one table, and equal text of different kinds
// hashes differently. Different inputs can still collide, so a match is a hint to be checked. Kept
// files hold these values and are named by them, so changing the function makes them unfindable.
uint64_t Hash(char kind, const void* bytes, size_t length) {
    uint64_t hash = 0xcbf29ce484222325;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001b3;
    };
    mix(static_cast<unsigned char>(kind));
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length; i++) mix(p[i]);
    return hash;
}

uint64_t PathHash(const std::string& path) { return Hash('P', path.data(), path.size()); }

// Hashes the two numbers as they lie in memory, which is enough because the file is never used
// under another byte order. The key finds a program under any name that leads to the same inode,
// such as a hard link.
uint64_t FileHash(uint64_t device, uint64_t inode) {
    uint64_t both[2] = {device, inode};
    return Hash('F', both, sizeof both);
}

uint64_t IDHash(const std::string& id) { return Hash('I', id.data(), id.size()); }

// The image of a scan, in the file's layout.
class ImageWriter {
public:
    // Strings are joined without separators or terminators, so the caller must keep the length
    // next to the returned offset. Adding "ab" and then "cde" to an empty writer returns 0 and 2,
    // and the area holds "abcde".
    uint64_t AddString(const std::string& s) {
        uint64_t offset = fStrings.size();
        fStrings += s;
        return offset;
    }
    // The entries must already refer to strings added to this same writer. The hash tables are
    // taken by value because they are sorted here; the entries are left in order, since the hash
    // records point at them by index.
    std::string Finish(const std::string& dataDirectory, const std::string& pathValue,
                       const std::vector<std::pair<std::string, Stamp>>& directories,
                       const std::vector<EntryRecord>& entries, std::vector<HashRecord> ids,
                       std::vector<HashRecord> keys) {
        FileHeader header = {};
        std::memcpy(header.magic, kMagic, sizeof kMagic);
        header.byteOrder = kByteOrder;
        header.dataDirectoryLength = dataDirectory.size();
        header.dataDirectoryOffset = AddString(dataDirectory);
        header.pathLength = pathValue.size();
        header.pathOffset = AddString(pathValue);
        std::vector<DirectoryRecord> directoryRecords;
        for (const auto& [path, stamp] : directories) {
            DirectoryRecord record = {};
            record.pathLength = path.size();
            record.pathOffset = AddString(path);
            record.exists = stamp.exists;
            record.device = stamp.device;
            record.inode = stamp.inode;
            record.size = stamp.size;
            record.modifiedSeconds = stamp.modified.tv_sec;
            record.modifiedNanoseconds = stamp.modified.tv_nsec;
            record.changedSeconds = stamp.changed.tv_sec;
            record.changedNanoseconds = stamp.changed.tv_nsec;
            directoryRecords.push_back(record);
        }
        std::sort(ids.begin(), ids.end());
        std::sort(keys.begin(), keys.end());
        // Room for the header is reserved first, so that the image's size is at any moment the
        // file offset of what comes next. The real header is copied over it at the end, once all
        // offsets are known. With two directories of 80 bytes, their table starts at 136 and the
        // entries at 296.
        std::string image(sizeof header, '\0');
        auto append = [&image](const auto& records, uint64_t* count, uint64_t* offset) {
            *count = records.size();
            *offset = image.size();
            image.append(reinterpret_cast<const char*>(records.data()),
                         records.size() * sizeof(records[0]));
        };
        append(directoryRecords, &header.directoryCount, &header.directoriesOffset);
        append(entries, &header.entryCount, &header.entriesOffset);
        append(ids, &header.idCount, &header.idsOffset);
        append(keys, &header.keyCount, &header.keysOffset);
        // The string area goes last, after the final AddString call above; a string added later
        // than this would not be in the image.
        header.stringsOffset = image.size();
        header.stringsSize = fStrings.size();
        image += fStrings;
        header.totalSize = image.size();
        std::memcpy(image.data(), &header, sizeof header);
        return image;
    }

private:
    std::string fStrings;
};

// The user's directory for kept indexes, made when asked and missing; invalid when it is not a
// directory of this user that only this user can write.
Fd CacheDirectory(bool create) {
    std::string base;
    const char* cache = getenv("XDG_CACHE_HOME");
    // A relative or empty XDG_CACHE_HOME is ignored in favour of the home directory. FilePath
    // repeats this choice, so the two must be changed together.
    if (cache && cache[0] == '/') {
        base = cache;
    } else {
        std::string home = HomeDirectory();
        if (home.empty() || home[0] != '/') return Fd();
        base = home + "/.cache";
    }
    std::string path = base;
    // mkdir makes one level at a time, so the loop starts with the base itself and works down.
    // Parents of the base are not made. Failures are not looked at here because the open below
    // decides the outcome.
    for (const char* part : {"", "/xtui", "/xtui/desktop-entries"}) {
        path = base + part;
        if (create) mkdir(path.c_str(), 0700);  // EEXIST is the common case
    }
    // The owner and mode are checked on the opened descriptor, and callers then work relative to
    // it, so the directory checked is the one used even if the path is replaced meanwhile.
    // O_NOFOLLOW refuses a link in the last component only.
    Fd directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!directory || fstat(directory.get(), &st) != 0 || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Fd();
    return directory;
}

// The name is the hash in 16 hexadecimal digits, highest first, plus the suffix. Two data
// directories could share a name, which is why Open also compares the directory stored in the
// file.
std::string FileName(const std::string& dataDirectory) {
    static const char kDigits[] = "0123456789abcdef";
    uint64_t hash = Hash('D', dataDirectory.data(), dataDirectory.size());
    std::string name;
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xf];
    return name + ".index";
}

// The data directory a kept file was written for; nothing when the file is not one of ours.
std::optional<std::string> DataDirectoryOfFile(int directory, const char* name) {
    // O_NONBLOCK keeps the open from waiting on a FIFO of this name; the check for a regular file
    // then turns it away.
    Fd file(openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    FileHeader header;
    // The order of the tests matters: each subtraction runs only after a test has shown that it
    // cannot wrap below zero. With a total of 1000, strings at 900 and the directory's offset at
    // 60, the length may be at most 40.
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        pread(file.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.byteOrder != kByteOrder ||
        header.totalSize != static_cast<uint64_t>(st.st_size) ||
        header.dataDirectoryLength > PATH_MAX || header.stringsOffset > header.totalSize ||
        header.dataDirectoryOffset > header.totalSize - header.stringsOffset ||
        header.dataDirectoryLength >
            header.totalSize - header.stringsOffset - header.dataDirectoryOffset)
        return std::nullopt;
    std::string path(header.dataDirectoryLength, '\0');
    if (pread(file.get(), path.data(), path.size(),
              static_cast<off_t>(header.stringsOffset + header.dataDirectoryOffset)) !=
        static_cast<ssize_t>(path.size()))
        return std::nullopt;
    return path;
}

// Removes the kept files of data directories that are gone (a program run with a data directory
// of its own, a test's), so that the cache does not grow with every one there ever was, and files
// that are not kept indexes at all. Done only when a file is written, which is rare.
void RemoveStaleFiles(int directory, const std::string& written) {
    // A second descriptor is opened because closedir closes the one it was given, while
    // `directory` is still needed for the unlinks and by the caller.
    Fd listing(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* entries = listing ? fdopendir(listing.get()) : nullptr;
    if (!entries) return;
    (void)listing.release();  // the DIR owns it now
    std::vector<std::string> stale;
    while (dirent* entry = readdir(entries)) {
        std::string name = entry->d_name;
        // The length test comes before the subtraction of the suffix's six characters. Names with
        // a leading dot are passed over because another process may be writing its temporary file
        // under one.
        if (name == written || name.size() <= 6 || name[0] == '.' ||
            name.compare(name.size() - 6, 6, ".index") != 0)
            continue;
        std::optional<std::string> dataDirectory = DataDirectoryOfFile(directory, name.c_str());
        struct stat st;
        // Only ENOENT counts as gone. A data directory that cannot be examined for another reason,
        // such as missing permission, keeps its file.
        if (!dataDirectory || (stat(dataDirectory->c_str(), &st) != 0 && errno == ENOENT))
            stale.push_back(std::move(name));
    }
    closedir(entries);
    // Names are gathered first and removed after the listing is closed, so the directory does not
    // change under readdir.
    for (const std::string& name : stale) unlinkat(directory, name.c_str(), 0);
}

// Keeps the image for the next process; a failure leaves no file behind and is not an error (the
// next process scans again).
bool WriteFile(const std::string& dataDirectory, const std::string& image) {
    if (image.size() > kMaxFileSize) return false;
    Fd directory = CacheDirectory(true);
    if (!directory) return false;
    std::string name = FileName(dataDirectory);
    // The leading dot keeps RemoveStaleFiles of other processes away from the unfinished file. The
    // process ID and random number make a clash unlikely, and O_EXCL makes one fail instead of
    // sharing a file. It lies in the same directory as the final name, so the rename can replace
    // that name in one step.
    std::string temporary = "." + name + "." + std::to_string(getpid()) + "." +
                            std::to_string(static_cast<unsigned>(random()));
    Fd file(openat(directory.get(), temporary.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return false;
    size_t written = 0;
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. An error
    // leaves `written` short, which leads to the unlink below instead of the rename.
    while (written < image.size()) {
        ssize_t n = write(file.get(), image.data() + written, image.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    file.Reset();
    if (written == image.size() &&
        renameat(directory.get(), temporary.c_str(), directory.get(), name.c_str()) == 0) {
        RemoveStaleFiles(directory.get(), name);
        return true;
    }
    unlinkat(directory.get(), temporary.c_str(), 0);
    return false;
}

}  // namespace

// Works out the name without creating or checking anything, so a returned path does not mean that
// the file exists.
std::string DirectoryIndex::FilePath(const std::string& dataDirectory) {
    const char* cache = getenv("XDG_CACHE_HOME");
    std::string home = HomeDirectory();
    if (!(cache && cache[0] == '/') && (home.empty() || home[0] != '/')) return {};
    std::string base = cache && cache[0] == '/' ? std::string(cache) : home + "/.cache";
    return base + "/xtui/desktop-entries/" + FileName(dataDirectory);
}

std::unique_ptr<DirectoryIndex> DirectoryIndex::Scan(const std::string& dataDirectory,
                                                     const std::string& pathValue) {
    struct timespec scanStarted;
    // The clock is read before any directory, so a change made while the scan runs has a time that
    // IsRacy reports.
    clock_gettime(CLOCK_REALTIME, &scanStarted);
    std::unique_ptr<DirectoryIndex> index(new DirectoryIndex());
    index->fDataDirectory = dataDirectory;
    index->fPathValue = pathValue;
    std::vector<std::string> programDirectories = ProgramDirectories(pathValue);

    std::vector<DesktopEntryFile> candidates;
    std::vector<std::string> directoriesRead;
    CollectEntries(dataDirectory + "/applications", "", 0, &candidates, &directoriesRead);
    ImageWriter writer;
    std::vector<EntryRecord> entries;
    std::vector<HashRecord> ids, keys;
    std::set<std::string> seenIDs;
    bool trusted = true;
    for (const DesktopEntryFile& candidate : candidates) {
        // Within a directory the first of an ID wins too (a/b.desktop and a-b.desktop).
        if (!seenIDs.insert(candidate.id).second) continue;
        uint64_t position = entries.size();
        EntryRecord record = {};
        record.idLength = candidate.id.size();
        record.idOffset = writer.AddString(candidate.id);
        record.pathLength = candidate.path.size();
        record.pathOffset = writer.AddString(candidate.path);
        entries.push_back(record);
        // The ID is recorded before the entry is read, so an entry that turns out unusable still
        // answers HasID but gets no program keys.
        ids.push_back({IDHash(candidate.id), position});
        UsableEntry entry;
        struct stat fileStatus;
        bool usable = ReadUsableEntry(candidate.path, programDirectories, &entry, &fileStatus);
        if (usable) trusted = trusted && !IsRacy(StampOf(fileStatus), scanStarted);
        if (!usable) continue;
        // A program gets up to three keys: its path as given, its resolved path if different, and
        // its device and inode. If /usr/bin/a links to /usr/bin/b, a lookup by either path or by
        // the file itself finds the entry. A program that does not exist keeps just the first key.
        for (const std::string& program : entry.programs) {
            keys.push_back({PathHash(program), position});
            char real[PATH_MAX];
            if (realpath(program.c_str(), real) && program != real)
                keys.push_back({PathHash(real), position});
            struct stat st;
            if (stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                keys.push_back({FileHash(static_cast<uint64_t>(st.st_dev),
                                         static_cast<uint64_t>(st.st_ino)),
                                position});
        }
    }
    std::sort(directoriesRead.begin(), directoriesRead.end());
    directoriesRead.erase(std::unique(directoriesRead.begin(), directoriesRead.end()),
                          directoriesRead.end());
    for (const std::string& directory : directoriesRead) {
        // The stamp is taken after the directory was read. A change in between would be hidden in
        // the stamp, but its time is then not before the scan's start, so the index becomes
        // untrusted and Open does not write it.
        Stamp stamp = StampOf(directory);
        trusted = trusted && !IsRacy(stamp, scanStarted);
        index->fDirectories.emplace_back(directory, stamp);
    }
    index->fTrusted = trusted;
    index->fImage = writer.Finish(dataDirectory, pathValue, index->fDirectories, entries,
                                  std::move(ids), std::move(keys));
    // The sizes and offsets are taken back from the finished image, so lookups work the same way
    // on a scan in memory as on a kept file.
    FileHeader header;
    std::memcpy(&header, index->fImage.data(), sizeof header);
    index->fSize = header.totalSize;
    index->fEntryCount = static_cast<uint32_t>(header.entryCount);
    index->fIDCount = static_cast<uint32_t>(header.idCount);
    index->fKeyCount = static_cast<uint32_t>(header.keyCount);
    index->fEntriesOffset = header.entriesOffset;
    index->fIDsOffset = header.idsOffset;
    index->fKeysOffset = header.keysOffset;
    index->fStringsOffset = header.stringsOffset;
    return index;
}

std::unique_ptr<DirectoryIndex> DirectoryIndex::Open(const std::string& dataDirectory,
                                                     const std::string& pathValue) {
    // Looking for a kept file creates no directories. Any failure in this block falls through to
    // the new scan.
    if (Fd directory = CacheDirectory(false)) {
        Fd file(openat(directory.get(), FileName(dataDirectory).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (file && fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid() && static_cast<uint64_t>(st.st_size) <= kMaxFileSize) {
            std::unique_ptr<DirectoryIndex> kept(new DirectoryIndex());
            // Load must come first, as it fills the fields compared after it. The PATH value has
            // to match because bare program names were resolved along it. IsCurrent is last, since
            // it calls stat on every recorded directory.
            if (kept->Load(std::move(file), st) && kept->fDataDirectory == dataDirectory &&
                kept->fPathValue == pathValue && kept->IsCurrent())
                return kept;
        }
    }
    std::unique_ptr<DirectoryIndex> scanned = Scan(dataDirectory, pathValue);
    // An untrusted or unwritable index still serves this process from memory; only `fKept` stays
    // false.
    scanned->fKept = scanned->fTrusted && WriteFile(dataDirectory, scanned->fImage);
    return scanned;
}

// On false the object may be partly filled and must be dropped, as Open does.
bool DirectoryIndex::Load(Fd file, const struct stat& fileStatus) {
    fFile = std::move(file);
    fSize = static_cast<uint64_t>(fileStatus.st_size);
    FileHeader header;
    if (!Read(0, sizeof header, &header) || std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 ||
        header.byteOrder != kByteOrder || header.totalSize != fSize)
        return false;
    // Each table lies inside the file; counts fit the positions the search uses.
    auto fits = [this](uint64_t offset, uint64_t count, uint64_t recordSize) {
        // Dividing the remaining space avoids a product that could overflow. With a size of 1000,
        // an offset of 936 and records of 32 bytes, at most (1000 - 936) / 32 = 2 records fit.
        return offset <= fSize && count <= UINT32_MAX && count <= (fSize - offset) / recordSize;
    };
    if (!fits(header.directoriesOffset, header.directoryCount, sizeof(DirectoryRecord)) ||
        header.directoryCount > kMaxDirectories ||
        !fits(header.entriesOffset, header.entryCount, sizeof(EntryRecord)) ||
        !fits(header.idsOffset, header.idCount, sizeof(HashRecord)) ||
        !fits(header.keysOffset, header.keyCount, sizeof(HashRecord)) ||
        !fits(header.stringsOffset, header.stringsSize, 1))
        return false;
    fStringsOffset = header.stringsOffset;
    // From here on Read takes the end of the string area as the end of the file. In a file laid
    // out by ImageWriter that is the same place.
    fSize = header.stringsOffset + header.stringsSize;  // strings end where the file may
    fEntryCount = static_cast<uint32_t>(header.entryCount);
    fIDCount = static_cast<uint32_t>(header.idCount);
    fKeyCount = static_cast<uint32_t>(header.keyCount);
    fEntriesOffset = header.entriesOffset;
    fIDsOffset = header.idsOffset;
    fKeysOffset = header.keysOffset;
    // Lengths are limited before they are narrowed to 32 bits and before String allocates that
    // much.
    if (header.dataDirectoryLength > PATH_MAX || header.pathLength > uint64_t{1024} * 1024 ||
        !String(header.dataDirectoryOffset, static_cast<uint32_t>(header.dataDirectoryLength),
                &fDataDirectory) ||
        !String(header.pathOffset, static_cast<uint32_t>(header.pathLength), &fPathValue))
        return false;
    // The count was limited to kMaxDirectories above, so this allocates at most 8,000,000 bytes.
    std::vector<DirectoryRecord> records(header.directoryCount);
    if (!Read(header.directoriesOffset, records.size() * sizeof(DirectoryRecord), records.data()))
        return false;
    for (const DirectoryRecord& record : records) {
        std::string path;
        if (record.pathLength > PATH_MAX ||
            !String(record.pathOffset, static_cast<uint32_t>(record.pathLength), &path))
            return false;
        Stamp stamp;
        stamp.exists = record.exists != 0;
        stamp.device = record.device;
        stamp.inode = record.inode;
        stamp.size = record.size;
        stamp.modified = {static_cast<time_t>(record.modifiedSeconds),
                          static_cast<long>(record.modifiedNanoseconds)};
        stamp.changed = {static_cast<time_t>(record.changedSeconds),
                         static_cast<long>(record.changedNanoseconds)};
        fDirectories.emplace_back(std::move(path), stamp);
    }
    // Only an index whose times were clear of its scan is ever written; a file without the
    // directory of entries itself was not written by a scan.
    fTrusted = !fDirectories.empty();
    return fTrusted;
}

// Copies from the image of a scan or, when a file is open, reads at the offset without moving a
// file position. Reaching the end early, as when the file was shortened after Load, is a failure,
// and `out` may then be partly written.
bool DirectoryIndex::Read(uint64_t offset, size_t length, void* out) const {
    if (offset > fSize || length > fSize - offset) return false;
    if (!fFile) {
        std::memcpy(out, fImage.data() + offset, length);
        return true;
    }
    auto* bytes = static_cast<char*>(out);
    size_t done = 0;
    while (done < length) {
        ssize_t n = pread(fFile.get(), bytes + done, length - done,
                          static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool DirectoryIndex::String(uint64_t offset, uint32_t length, std::string* out) const {
    // Guards the sum below against wrapping round to a small offset that Read would accept. `out`
    // is resized before the bounds are known, so callers limit the length first, and after a
    // failure its content means nothing.
    if (offset > UINT64_MAX - fStringsOffset) return false;
    out->resize(length);
    return Read(fStringsOffset + offset, length, out->data());
}

bool DirectoryIndex::IsCurrent() const {
    // One difference is enough to make the whole index out of date; there is no partial update.
    for (const auto& [path, stamp] : fDirectories)
        if (!(StampOf(path) == stamp)) return false;
    return true;
}

std::vector<uint32_t> DirectoryIndex::Find(uint64_t tableOffset, uint32_t count,
                                           uint64_t hash) const {
    std::vector<uint32_t> positions;
    uint32_t low = 0, high = count;  // the first record of `hash` is in [low, high]
    // Finds the first record whose hash is not below the wanted one. For hashes 3, 5, 5, 9 and a
    // search for 5, the middles are 2, 1 and 0, and `low` ends at 1. The range shrinks on every
    // pass, so even an unsorted table ends the loop and merely misses records.
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        HashRecord record;
        if (!Read(tableOffset + uint64_t{middle} * sizeof record, sizeof record, &record))
            return positions;
        if (record.hash < hash) low = middle + 1;
        else high = middle;
    }
    // Walks the run of equal hashes, here records 1 and 2, and stops at the 9. A failed read ends
    // the search with what was found so far, and positions outside the entry table are dropped.
    for (uint32_t i = low; i < count && positions.size() < kMaxMatches; i++) {
        HashRecord record;
        if (!Read(tableOffset + uint64_t{i} * sizeof record, sizeof record, &record) ||
            record.hash != hash)
            break;
        if (record.position < fEntryCount) positions.push_back(static_cast<uint32_t>(record.position));
    }
    return positions;
}

std::vector<uint32_t> DirectoryIndex::Candidates(const std::string& path,
                                                 const struct stat& target) const {
    // The path finds programs by name, the device and inode find the same file under other names.
    // An entry often matches both ways, so the lists are merged, sorted back into scan order and
    // stripped of duplicates. The matches rest on hashes alone, so a result may be an entry that
    // does not run the program.
    std::vector<uint32_t> positions = Find(fKeysOffset, fKeyCount, PathHash(path));
    std::vector<uint32_t> byFile =
        Find(fKeysOffset, fKeyCount,
             FileHash(static_cast<uint64_t>(target.st_dev), static_cast<uint64_t>(target.st_ino)));
    positions.insert(positions.end(), byFile.begin(), byFile.end());
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

// The record's lengths are checked before they are narrowed and used. On false, `id` and `path`
// may already have been changed.
bool DirectoryIndex::Entry(uint32_t position, std::string* id, std::string* path) const {
    EntryRecord record;
    return position < fEntryCount &&
           Read(fEntriesOffset + uint64_t{position} * sizeof record, sizeof record, &record) &&
           record.idLength <= PATH_MAX && record.pathLength <= PATH_MAX &&
           String(record.idOffset, static_cast<uint32_t>(record.idLength), id) &&
           String(record.pathOffset, static_cast<uint32_t>(record.pathLength), path);
}

bool DirectoryIndex::HasID(const std::string& id) const {
    // Equal hashes do not prove equal IDs, so the stored ID is read and compared, and the search
    // goes on past a collision.
    for (uint32_t position : Find(fIDsOffset, fIDCount, IDHash(id))) {
        std::string found, path;
        if (Entry(position, &found, &path) && found == id) return true;
    }
    return false;
}

}  // namespace zel
