/*
 * Appends one JSON object per line for each entry, to a file or to standard output.
 */
#include "MessageLog.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <ctime>
#include <cstring>

#include "DisplayText.h"
#include "json/ZelJSON.h"

std::unique_ptr<MessageLog> MessageLog::Open(const std::string& where, std::string* error) {
    if (where == "-") return std::unique_ptr<MessageLog>(new MessageLog(stdout, false));
    // Appending keeps earlier entries, and a newly created file is readable by its owner only.
    int fd = ::open(where.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (!file) {
        *error = "cannot open log " + where + ": " + std::strerror(errno);
        // Needed when open worked but fdopen did not: no FILE owns the descriptor yet. The error
        // text is built first, since close may change errno.
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<MessageLog>(new MessageLog(file, true));
}

MessageLog::~MessageLog() {
    // Standard output belongs to the process, so it is flushed but left open.
    if (fOwned) std::fclose(fFile);
    else std::fflush(fFile);
}

void MessageLog::Write(const MessageLogEntry& entry) {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc;
    ::gmtime_r(&now.tv_sec, &utc);
    char stamp[40];
    size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    // Cuts to whole milliseconds: 45,678,901 ns gives ".045Z".
    std::snprintf(stamp + length, sizeof stamp - length, ".%03ldZ", now.tv_nsec / 1'000'000);

    std::string line = "{\"time\":" + JSONQuoted(stamp);
    line += ",\"pid\":" + std::to_string(entry.sender.pid);
    line += ",\"uid\":" + std::to_string(entry.sender.uid);
    line += ",\"executable\":" +
            (entry.sender.executable.empty() ? "null" : JSONQuoted(entry.sender.executable));
    line += ",\"id\":" + std::to_string(entry.messageID);
    line += std::string(",\"wantsReply\":") + (entry.wantsReply ? "true" : "false");
    if (entry.claim) line += ",\"claim\":" + JSONQuoted(entry.claim);
    line += ",\"request\":" + (entry.request ? ZelJSONCopyText(entry.request, false) : "null");
    if (!entry.error.empty()) line += ",\"error\":" + JSONQuoted(entry.error);
    // Inserted unquoted, so answerJSON must already be valid JSON.
    line += ",\"answer\":" + entry.answerJSON + "}\n";
    std::fputs(line.c_str(), fFile);
    // Flushed per entry, so that a reader following the log sees it at once.
    std::fflush(fFile);
}
