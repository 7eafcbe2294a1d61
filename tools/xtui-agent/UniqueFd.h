// Owner of one file descriptor: closes it when it goes.
#ifndef XTUI_AGENT_UNIQUE_FD_H
#define XTUI_AGENT_UNIQUE_FD_H

#include <unistd.h>

#include <utility>

// Move-only, so that two objects never close the same descriptor; -1 stands for holding none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fFd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fFd(std::exchange(other.fFd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.fFd, -1));
        return *this;
    }
    ~UniqueFd() { Reset(); }

    int Get() const { return fFd; }
    bool IsOpen() const { return fFd >= 0; }
    // The descriptor held is closed before the new one is stored, so fd must not be the one
    // already held.
    void Reset(int fd = -1) {
        if (fFd >= 0) ::close(fFd);
        fFd = fd;
    }
    // Gives the descriptor up without closing it; closing is then the caller's duty.
    int Release() { return std::exchange(fFd, -1); }

private:
    int fFd = -1;
};

#endif
