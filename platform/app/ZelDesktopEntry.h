// SPDX-License-Identifier: MIT
// Desktop entries (the freedesktop Desktop Entry format) as far as the localized-name lookup
// needs them: the [Desktop Entry] group's keys, the program an entry starts, the name keys to try
// for a locale, and the search over the XDG data directories.
#ifndef ZEL_DESKTOP_ENTRY_H
#define ZEL_DESKTOP_ENTRY_H

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zel {

// Keys of the [Desktop Entry] group, values unescaped (\s \n \t \r \\). The first of duplicate
// keys wins.
std::map<std::string, std::string> ParseDesktopEntry(const std::string& text);

// The program of an Exec line: its first word, with the quoting of the Exec key undone.
std::string ExecProgram(const std::string& exec);

// The keys to try, best first, for a locale such as "de_AT.UTF-8@euro":
// Name[de_AT@euro], Name[de_AT], Name[de@euro], Name[de], Name.
std::vector<std::string> LocalizedKeys(const std::string& key, const std::string& locale);

// The user's message locale: the first non-empty of LC_ALL, LC_MESSAGES, LANG.
std::string MessageLocale();

// The data directories to search, most important first: $XDG_DATA_HOME (default
// ~/.local/share), then $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::string> DataDirectories();

// --- Reading entry files (for the index) ------------------------------------------------------

// `s` without leading and trailing blanks and tabs.
std::string Trim(const std::string& s);

// Reads a regular file of at most 1 MiB without blocking on a planted FIFO; its status in
// *fileStatus. False for anything else.
bool ReadSmallFile(const std::string& path, std::string* text, struct stat* fileStatus);

// Whether `path` is a regular file that is the file `target`.
bool SameFile(const std::string& path, const struct stat& target);

// The directories of PATH (its value given), or the usual ones when it is unset or empty.
std::vector<std::string> ProgramDirectories(const std::string& pathValue);

// What exec would run for `program`: a path as it is, a bare name by the first executable file
// of that name along `directories`.
std::optional<std::string> ResolveProgram(const std::string& program,
                                          const std::vector<std::string>& directories);

// Whether the key is present with the value "true".
bool IsTrue(const std::map<std::string, std::string>& keys, const char* key);

struct DesktopEntryFile {
    std::string id;  // the desktop-file ID
    std::string path;
};

// The entry files under `directory` (sorted, into real subdirectories up to a fixed depth) with
// their IDs, and every directory read.
void CollectEntries(const std::string& directory, const std::string& idPrefix, int depth,
                    std::vector<DesktopEntryFile>* out, std::vector<std::string>* directoriesRead);

// An entry as the lookup uses it: the programs its TryExec and Exec run (resolved along the
// program directories, in that order), its Name keys and its icon.
struct UsableEntry {
    std::vector<std::string> programs;
    std::map<std::string, std::string> names;  // Name and its localized keys
    std::string icon;
};

// Reads the entry at `path`; false when it cannot be read, is Hidden (deleted), is not an
// application or names no program that can be found. Its status in *fileStatus when read.
bool ReadUsableEntry(const std::string& path, const std::vector<std::string>& programDirectories,
                     UsableEntry* entry, struct stat* fileStatus);

// The user's home directory: $HOME, else the password database's.
std::string HomeDirectory();

// --- The lookup -------------------------------------------------------------------------------

struct DesktopEntryMatch {
    std::optional<std::string> name;  // absent when the entry has no usable Name
    std::string id;                   // the desktop-file ID, "org.example.Editor.desktop"
    std::optional<std::string> icon;  // the Icon key: a themed icon name or an absolute path
    std::string dataDirectory;        // the data directory whose applications/ holds the entry
};

// The entry under <data dir>/applications whose TryExec or Exec program is the file at
// `executablePath`; nothing when no entry is. An entry of a desktop-file ID shadows entries of the
// same ID in later directories, also when it is Hidden (deleted) or does not match.
std::optional<DesktopEntryMatch> FindDesktopEntryForExecutable(const std::string& executablePath);

}  // namespace zel

#endif
