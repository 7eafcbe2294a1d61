#include "Console.h"

#include <unistd.h>

#include <cerrno>

void Console::Write(const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

void Console::Status(const std::string& line) {
    Write("xtui-agent: " + line + "\n");
    if (fAfterStatus) fAfterStatus();
}
