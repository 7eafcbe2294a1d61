// SPDX-License-Identifier: MIT
// C++ only, header only: the owner of one file descriptor, which closes it when it goes. Every
// descriptor libzel and the tools open is opened close-on-exec and held in one of these, so no
// path (error, early return, exception) leaks one. Nothing of it is in the library's ABI.
#ifndef ZEL_FD_H
#define ZEL_FD_H

#ifndef __cplusplus
#error "zel/ZelFd.h is a C++ header"
#endif

#include <unistd.h>

#include <utility>

namespace zel {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fFd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fFd(std::exchange(other.fFd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.fFd, -1));
        return *this;
    }
    ~Fd() { Reset(); }

    int get() const { return fFd; }
    bool valid() const { return fFd >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it; the caller owns it then.
    [[nodiscard]] int release() { return std::exchange(fFd, -1); }
    void Reset(int fd = -1) {
        // close() is not retried on EINTR: on Linux the descriptor is gone either way.
        if (fFd >= 0) ::close(fFd);
        fFd = fd;
    }

private:
    int fFd = -1;
};

}  // namespace zel

#endif
