// SPDX-License-Identifier: MIT
#include "MessageLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <zel/ZelFd.h>
#include "ZelJSON.h"
#include "ZelJSONText.h"

namespace {

// Why an opened log file must not be written, or null when it may. The path may sit in a
// directory others can write (/tmp): a file planted there, or a hard link to one of the user's
// own files, must not receive the log.
const char* UnsafeLogFile(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_uid != ::geteuid()) return "owned by another user";
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
    if (info.st_nlink != 1) return "has more than one name (a hard link)";
    return nullptr;
}

}  // namespace

std::unique_ptr<MessageLog> MessageLog::Open(const std::string& where, std::string* error) {
    if (where == "-") return std::unique_ptr<MessageLog>(new MessageLog(stdout, false));
    // No symbolic link is followed at the last step, and a planted FIFO cannot block the open.
    zel::Fd fd(::open(
        where.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600));
    if (!fd.valid()) {
        *error = "cannot open log " + where + ": " +
                 (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
        return nullptr;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        *error = "cannot open log " + where + ": " + std::strerror(errno);
        return nullptr;
    }
    if (const char* unsafe = UnsafeLogFile(info)) {
        *error = "refusing log " + where + ": " + unsafe;
        return nullptr;
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd.get(), "a");
    if (!file) {
        *error = "cannot open log " + where + ": " + std::strerror(errno);
        return nullptr;
    }
    (void)fd.release();  // the FILE owns it now
    return std::unique_ptr<MessageLog>(new MessageLog(file, true));
}

MessageLog::~MessageLog() {
    if (fOwned) std::fclose(fFile);
    else std::fflush(fFile);
}

namespace {

std::string TimeNow() {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc;
    ::gmtime_r(&now.tv_sec, &utc);
    char stamp[40];
    size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(stamp + length, sizeof stamp - length, ".%03ldZ", now.tv_nsec / 1'000'000);
    return stamp;
}

}  // namespace

void MessageLog::WriteLine(const std::string& line) {
    std::fputs(line.c_str(), fFile);
    std::fflush(fFile);
}

void MessageLog::Write(const MessageLogEntry& entry) {
    if (!fLimit.Admit(entry.sender.pid)) return;
    ZelJSONObject line;
    line.Text("time", TimeNow()).Integer("pid", entry.sender.pid).Integer("uid", entry.sender.uid);
    if (entry.sender.executable.empty()) line.Null("executable");
    else line.Text("executable", entry.sender.executable);
    line.Integer("id", entry.messageID).Boolean("wantsReply", entry.wantsReply);
    if (entry.claim) line.Text("claim", entry.claim);
    line.Raw("request", entry.request ? ZelJSONCopyStrictText(entry.request) : "null");
    if (!entry.error.empty()) line.Text("error", entry.error);
    WriteLine(line.Raw("answer", entry.answerJSON).Take() + "\n");
}

void MessageLog::ReportSuppressed() {
    for (const auto& [client, count] : fLimit.TakeSuppressed()) {
        ZelJSONObject line;
        line.Text("time", TimeNow())
            .Integer("pid", client)
            .Integer("suppressed", static_cast<int64_t>(count));
        WriteLine(line.Take() + "\n");
    }
}
