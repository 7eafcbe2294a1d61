#include "RememberedAnswers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <zel/ZelFd.h>

namespace {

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
    std::string lockPath = path + ".lock";
    zel::Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) {
        *error = "cannot open " + lockPath + ": " + std::strerror(errno);
        return zel::Fd();
    }
    auto deadline = std::chrono::steady_clock::now() + kLockPatience;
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

std::optional<std::string> RememberedAnswers::DefaultPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/xtui/remembered-answers";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/xtui/remembered-answers";
    return std::nullopt;
}

std::map<std::string, bool> RememberedAnswers::All() const {
    std::map<std::string, bool> entries;
    std::ifstream file(fPath);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string answer = line.substr(0, tab);
        std::optional<std::string> executable = Unescape(line.substr(tab + 1));
        if (!executable || executable->empty() || (answer != "allow" && answer != "deny")) continue;
        entries[*executable] = answer == "allow";
    }
    return entries;
}

std::optional<bool> RememberedAnswers::Find(const std::string& executable) const {
    if (executable.empty()) return std::nullopt;
    auto entries = All();
    auto found = entries.find(executable);
    if (found == entries.end()) return std::nullopt;
    return found->second;
}

bool RememberedAnswers::Remember(const std::string& executable, bool allow, std::string* error) {
    zel::Fd lock = LockStore(fPath, error);
    if (!lock.valid()) return false;
    auto entries = All();
    entries[executable] = allow;
    return Write(entries, error);
}

bool RememberedAnswers::Forget(const std::string& application, std::string* removed,
                               std::string* error) {
    zel::Fd lock = LockStore(fPath, error);
    if (!lock.valid()) return false;
    auto entries = All();
    auto found = entries.find(application);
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
    entries.erase(found);
    return Write(entries, error);
}

bool RememberedAnswers::Write(const std::map<std::string, bool>& entries,
                              std::string* error) const {
    std::string directory = ParentOf(fPath);
    if (!MakeDirectories(directory)) {
        *error = "cannot create " + directory + ": " + std::strerror(errno);
        return false;
    }
    std::string text = "# xtui-agent remembered answers: allow|deny<TAB>executable\n";
    for (const auto& [executable, allow] : entries)
        text += std::string(allow ? "allow" : "deny") + "\t" + Escape(executable) + "\n";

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
    bool ok = written == text.size() && ::fsync(file.get()) == 0;
    int closeResult = ::close(file.release());
    if (!ok || closeResult != 0 || ::rename(name.data(), fPath.c_str()) != 0) {
        *error = "cannot write " + fPath + ": " + std::strerror(errno);
        ::unlink(name.data());
        return false;
    }
    return true;
}
