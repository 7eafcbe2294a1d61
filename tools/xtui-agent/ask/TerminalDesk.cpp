// SPDX-License-Identifier: MIT
#include "TerminalDesk.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <zel/ZelURL.h>

#include "DialogExchange.h"
#include "DialogPrompt.h"
#include "DisplayText.h"
#include "ExitStatus.h"

namespace {

// Passes questions from a serving agent to one attached terminal process over a Unix stream
// socket, and holds both ends of that exchange. Messages are JSON texts ended by a newline,
// collected in a buffer and taken out a whole line at a time. On the serving side a question stays
// open while fQuestion is set; an answer line, the deadline or the loss of the desk ends it
// through Finish, while Withdraw ends it without an answer. On the desk side RunTerminalDesk
// rebuilds each question, gives it to its asker and writes the answer back.
constexpr size_t kMostLine = 64 << 20;  // a question of many fonts; more is no question

bool AddressOf(const std::string& path, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    // The terminating NUL must fit as well: with Linux's 108-byte sun_path, a path of 107 bytes is
    // the longest accepted.
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Writes all of `line`, waiting at most a few seconds in all: the reader is the user's own
// process, which reads as it goes.
bool WriteAll(int fd, const std::string& line) {
    size_t written = 0;
    while (written < line.size()) {
        // send may take only part of the line, so the loop goes on from `written`. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE that would end the
        // process.
        ssize_t n = ::send(fd, line.data() + written, line.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

// Reads what is there into `input`; false when the other end is gone.
bool ReadSome(int fd, std::string* input) {
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    input->append(buffer, static_cast<size_t>(n));
    // The limit, 67,108,864 bytes, counts everything not yet taken out as lines. Going over it is
    // reported like a closed connection, so the callers give the peer up.
    return input->size() <= kMostLine;
}

// The next whole line of `input`, taken out of it.
std::optional<std::string> TakeLine(std::string* input) {
    // The newline is dropped and the rest stays for the next read: "a\nb" returns "a" and leaves
    // "b".
    size_t end = input->find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = input->substr(0, end);
    input->erase(0, end + 1);
    return line;
}

}  // namespace

std::string DeskSocketPath(const std::string& portSocket) { return portSocket + ".desk"; }

TerminalDesk::TerminalDesk(EventLoop& loop, Console& console, std::chrono::seconds timeout)
    : fLoop(loop), fConsole(console), fTimeout(timeout) {}

TerminalDesk::~TerminalDesk() {
    // Comes first so that an open question still gets its DialogFailed answer while the members
    // are intact.
    Detach("the agent is stopping");
    if (fListener.valid()) {
        fLoop.Unwatch(fListener.get());
        ::unlink(fPath.c_str());
    }
}

bool TerminalDesk::Listen(const std::string& path) {
    sockaddr_un address;
    if (!AddressOf(path, &address)) return false;
    struct stat info;
    // Only a socket is replaced; the directory is the user's own.
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
    zel::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // bind creates the socket file with the umask applied: 0777 without 0177 leaves 0600, the
    // owner only. The umask belongs to the whole process, so it is put back straight after, also
    // when bind fails.
    mode_t old = ::umask(0177);
    bool bound = listener.valid() &&
                 ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::listen(listener.get(), 4) != 0) return false;
    // Path and listener are stored only once listening works; the destructor unlinks fPath only
    // when fListener is valid.
    fPath = path;
    fListener = std::move(listener);
    fLoop.Watch(fListener.get(), POLLIN, [this](short) { OnAccept(); });
    return true;
}

void TerminalDesk::OnAccept() {
    zel::Fd desk(::accept4(fListener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!desk.valid()) return;
    // The kernel fills in these credentials, so the peer cannot choose them in what it sends.
    ucred peer = {};
    socklen_t length = sizeof peer;
    if (::getsockopt(desk.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid()) {
        fConsole.Status("a terminal desk of another user was turned away");
        return;
    }
    if (Attached()) {
        // RunTerminalDesk recognizes this line by its opening {"busy" and exits with
        // kExitAlreadyRunning.
        WriteAll(desk.get(), "{\"busy\":true}\n");
        return;  // one desk at a time: the first one keeps the questions
    }
    fDesk = std::move(desk);
    fDeskPID = peer.pid;
    // Half a line left by an earlier desk would otherwise be joined to this one's first answer.
    fInput.clear();
    fLoop.Watch(fDesk.get(), POLLIN, [this](short) { OnDesk(); });
    fConsole.Status("questions now go to the terminal of xtui-agent --ask terminal (pid " +
                    std::to_string(fDeskPID) + ")");
}

// Turns each whole line from the desk into an Answer for the open question. A line that cannot be
// read as an answer, such as the {} a desk sends when its terminal closed, becomes DialogFailed.
void TerminalDesk::OnDesk() {
    if (!ReadSome(fDesk.get(), &fInput)) return Detach("the terminal desk went away");
    while (std::optional<std::string> line = TakeLine(&fInput)) {
        if (!fQuestion) continue;  // an answer to a question already withdrawn
        Answer answer;
        answer.chosen.assign(fQuestion->content.fonts.size(), false);
        std::optional<DialogAnswer> said = ReadDialogAnswer(*line, answer.chosen.size());
        if (!said) {
            answer.by = AnswerSource::DialogFailed;
        } else {
            answer.by = said->kind == DialogAnswer::Kind::Timeout ? AnswerSource::Timeout
                                                                   : AnswerSource::Terminal;
            answer.allow = said->kind == DialogAnswer::Kind::Allow;
            // Only an allow marks fonts; after a denial or a timeout `chosen` stays all false. The
            // indexes are not checked here, which relies on ReadDialogAnswer having been given the
            // font count.
            if (answer.allow)
                for (size_t index : said->fonts) answer.chosen[index] = true;
            // The desk's wish to remember counts only if this question offered it, and a timeout
            // is not remembered.
            answer.remember =
                said->kind != DialogAnswer::Kind::Timeout && said->remember &&
                OffersRemember(*fQuestion);
        }
        Finish(std::move(answer));
    }
}

void TerminalDesk::Detach(const std::string& why) {
    if (!fDesk.valid()) return;
    // The descriptor must leave the loop while its number is still known. It is reset before
    // Finish runs, so Attached() is already false when the handler picks another way to ask.
    fLoop.Unwatch(fDesk.get());
    fDesk.Reset();
    fConsole.Status("the terminal desk (pid " + std::to_string(fDeskPID) + ") left: " + why);
    fDeskPID = -1;
    if (fQuestion) {
        Answer answer;
        answer.by = AnswerSource::DialogFailed;  // nobody answered: the next way is tried
        Finish(std::move(answer));
    }
}

bool TerminalDesk::Send(const std::string& line) {
    return fDesk.valid() && WriteAll(fDesk.get(), line + "\n");
}

void TerminalDesk::Ask(const Question& question, AnswerHandler done) {
    // Only the pointer is kept: the caller's question must live until the handler is called or
    // Withdraw returns.
    fQuestion = &question;
    fDone = std::move(done);
    DialogQuestion asked = DialogPrompt::Describe(question, fTimeout);
    if (!Send(DialogQuestionJSON(asked))) {
        Answer answer;
        answer.by = AnswerSource::DialogFailed;
        // The handler runs here, before Ask returns, so callers must be ready for an answer during
        // the call.
        return Finish(std::move(answer));
    }
    fConsole.Status("question " + std::to_string(question.number) +
                    " shown at the terminal desk (pid " + std::to_string(fDeskPID) + ")");
    // The two extra seconds let a desk counting the same timeout report it first: with 60 s, this
    // fires at 62 s.
    fDeadline = fLoop.AddTimer(EventLoop::Clock::now() + fTimeout + std::chrono::seconds(2), [this] {
        // The timer has already fired, so clearing its ID keeps Finish from cancelling it. The
        // withdraw line goes out before Finish, which clears fQuestion.
        fDeadline = 0;
        if (fQuestion) Send("{\"withdraw\":" + std::to_string(fQuestion->number) + "}");
        Answer answer;
        answer.by = AnswerSource::Timeout;
        Finish(std::move(answer));
    });
}

void TerminalDesk::Finish(Answer answer) {
    if (!fQuestion) return;
    if (fDeadline) fLoop.CancelTimer(fDeadline);
    fDeadline = 0;
    fQuestion = nullptr;
    // The handler is moved out and the question cleared before the call, so a handler that asks
    // the next question at once does not have its new state wiped.
    AnswerHandler done = std::move(fDone);
    fDone = nullptr;
    done(std::move(answer));
}

// Unlike Finish, this drops the handler without calling it. The reason is not sent; the line
// carries only the question's number.
void TerminalDesk::Withdraw(const std::string&) {
    if (!fQuestion) return;
    Send("{\"withdraw\":" + std::to_string(fQuestion->number) + "}");
    if (fDeadline) fLoop.CancelTimer(fDeadline);
    fDeadline = 0;
    fQuestion = nullptr;
    fDone = nullptr;
}

namespace {

// The question as the desk's terminal prompt takes it, from what the serving agent described.
std::unique_ptr<Question> QuestionOf(const DialogQuestion& asked) {
    auto question = std::make_unique<Question>();
    question->number = asked.number;
    question->peer.executable = asked.program;
    question->peer.pid = static_cast<pid_t>(asked.pid);
    // A claim text that is none of the three known ones counts as Unverified.
    question->claim = asked.claim == "matches"      ? ClaimCheck::Matches
                      : asked.claim == "mismatch"   ? ClaimCheck::Mismatch
                      : asked.claim == "not-a-file" ? ClaimCheck::NotAFileURL
                                                    : ClaimCheck::Unverified;
    AutoActivationRequest& content = question->content;
    content.hasClaimedName = !asked.claimedName.empty();
    content.claimedName = asked.claimedName;
    content.hasClaimedBundle = !asked.claimedBundle.empty();
    content.claimedBundleURL = asked.claimedBundle;
    bool remembered = false;
    // A first pass is needed because one new font decides whether `recalled` is filled at all.
    // With a checked font and a new one it becomes {true, nothing}; with no new font it stays
    // empty.
    for (const DialogFont& font : asked.fonts) remembered = remembered || font.isNew;
    for (const DialogFont& font : asked.fonts) {
        auto url = zel::Ref<const __ZelURL>::Adopt(ZelURLCreateWithBytes(
            kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(font.url.data()),
            static_cast<ZelIndex>(font.url.size()), kZelStringEncodingUTF8, nullptr));
        // A URL that cannot be built gets a placeholder, so `fonts` keeps the same positions as
        // `fontTexts` and the answer's indexes still fit the list sent. The text shown stays the
        // one received.
        if (!url) url = zel::Ref<const __ZelURL>::Adopt(ZelURLCreateWithBytes(
                    kZelAllocatorDefault, reinterpret_cast<const uint8_t*>("about:blank"), 11,
                    kZelStringEncodingUTF8, nullptr));
        content.fonts.push_back(std::move(url));
        content.fontTexts.push_back(font.url);
        // The serving agent's pre-set choice and its "new" marks, as they were sent.
        if (remembered)
            question->recalled.push_back(font.isNew ? std::optional<bool>()
                                                    : std::optional<bool>(font.checked));
    }
    return question;
}

}  // namespace

int RunTerminalDesk(EventLoop& loop, Console& console, QuestionAsker& asker,
                    const std::string& portSocket, const std::function<bool()>& stopped) {
    sockaddr_un address;
    std::string path = DeskSocketPath(portSocket);
    if (!AddressOf(path, &address)) return -1;
    // Unlike the serving side's descriptors this one blocks, so WriteAll waits when the socket
    // buffer is full.
    zel::Fd desk(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!desk.valid() ||
        ::connect(desk.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    console.Status("another agent serves this user: its questions are asked on this terminal "
                   "while this runs (Ctrl+C hands them back)");
    std::string input;
    std::unique_ptr<Question> open;
    int status = 0;
    bool gone = false;
    loop.Watch(desk.get(), POLLIN, [&](short) {
        if (!ReadSome(desk.get(), &input)) {
            gone = true;
            return loop.Stop();
        }
        while (std::optional<std::string> line = TakeLine(&input)) {
            if (line->rfind("{\"busy\"", 0) == 0) {
                console.Status("another terminal already takes this agent's questions");
                status = kExitAlreadyRunning;
                return loop.Stop();
            }
            if (line->rfind("{\"withdraw\"", 0) == 0) {
                // The number in the line is not read, since the serving side has one question open
                // at a time. The asker is told before the reset because TerminalPrompt still reads
                // the question's number while withdrawing.
                if (open) asker.Withdraw("the serving agent took it back");
                open.reset();
                continue;
            }
            std::string error;
            std::optional<DialogQuestion> asked = ReadDialogQuestion(*line, &error);
            if (!asked) continue;
            // The asker holds a pointer to the old question, so it must let go before `open` is
            // replaced.
            if (open) asker.Withdraw("a new question came");
            open = QuestionOf(*asked);
            asker.Ask(*open, [&](Answer answer) {
                // Freeing the question here depends on the asker having dropped its pointer
                // already, as TerminalPrompt::Finish does by calling Close before the handler.
                open.reset();
                // The terminal closed: nobody answered here, and the serving agent asks another
                // way (a line that is no answer is "could not ask" to it).
                if (answer.by != AnswerSource::Terminal && answer.by != AnswerSource::Timeout) {
                    WriteAll(desk.get(), "{}\n");
                    gone = false;
                    return loop.Stop();
                }
                DialogAnswer said;
                said.kind = answer.by == AnswerSource::Timeout ? DialogAnswer::Kind::Timeout
                            : answer.allow                      ? DialogAnswer::Kind::Allow
                                                                : DialogAnswer::Kind::Deny;
                // Marks become positions: {true, false, true} is sent as 0 and 2.
                for (size_t i = 0; i < answer.chosen.size(); ++i)
                    if (answer.chosen[i]) said.fonts.push_back(i);
                said.remember = answer.remember;
                if (!WriteAll(desk.get(), DialogAnswerJSON(said) + "\n")) {
                    gone = true;
                    loop.Stop();
                }
            });
        }
    });
    // Looks at the stop condition every 100 ms and sets its own next timer, so a stop is noticed
    // even when no message arrives.
    std::function<void()> check = [&] {
        if (stopped()) return loop.Stop();
        loop.AddTimer(EventLoop::Clock::now() + std::chrono::milliseconds(100), check);
    };
    check();
    loop.Run();
    // A question still open is withdrawn before `open` goes out of scope; with TerminalPrompt this
    // also restores the terminal's key mode.
    if (open) asker.Withdraw("the desk is closing");
    loop.Unwatch(desk.get());
    if (gone) console.Status("the serving agent went away");
    return status;
}
