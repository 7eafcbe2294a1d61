// SPDX-License-Identifier: MIT
// Each case speaks to the agent over a fresh connection (unless it is about one connection), so
// that one failure does not hide the next; the agent must still be serving after every case.
#include "AgentCheck.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include "Messages.h"
#include "Report.h"
#include "Wire.h"
#include "XTUIProtocol.h"

namespace kit {

namespace {

// Tests a running agent from the outside, as a client that speaks the wire format itself and so
// can also send frames that break it. RunAgentCheck builds one AgentCheck, whose Run goes through
// the cases in a fixed order; each case opens a Stream, sends frames, judges what comes back and
// returns a text. An empty text means passed, and anything else is the failure that goes into the
// report. Most misuse cases end by asking whether a new client is still served, so damage shows up
// at the case that caused it.
std::string DefaultSocketPath() {
    auto path =
        zel::Ref<const __ZelString>::Adopt(ZelMessagePortCopySocketPath(kXTUIAgentPortName));
    if (!path) return {};
    ZelIndex length = 0;
    const char* text = ZelStringGetUTF8Ptr(path.get(), &length);
    return text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// Holds the options, the report and the socket path that the cases share. Connections are local to
// a case, so cases affect each other only through the agent.
class AgentCheck {
public:
    explicit AgentCheck(const AgentCheckOptions& options)
        : fOptions(options), fReport(options.json) {
        fPath = options.socket.empty() ? DefaultSocketPath() : options.socket;
        // A person has to read and click, so an interactive run waits at least 900 seconds for a
        // reply; a longer wait given in the options is kept.
        if (options.interactive && options.replyWait < 900) fOptions.replyWait = 900;
    }

    // The order matters in two places: the socket comes first because nothing else can work
    // without it, and identity.exec comes after the interactive question whose answer is to be
    // remembered.
    int Run() {
        if (!Case("socket", "1, 2.2, 3", [&] { return Socket(); }))
            return fReport.Finish("agent at " + fPath);
        Case("notice.override", "5.1, 9.2", [&] { return Notice(4, OverrideBody()); });
        Case("notice.warning", "5.1, 9.2", [&] { return Notice(7, WarningBody()); });
        Case("notice.warning-negative-id", "9.2", [&] { return Notice(-5, WarningBody()); });
        Case("notice.empty-body", "8.4, 9.2", [&] { return Notice(4, std::string()); });
        // Zero fonts tests the empty list, for which CheckAnswer expects no particular answer;
        // 10000 tests a large body and a large reply.
        for (int count : {0, 1, 100, 10000})
            Case("confirm." + std::to_string(count), "5.2, 9.4", [&] { return Confirm(count); });
        Case("confirm.other-id", "5.2, 9.2", [&] { return OtherTwoWayID(); });
        Case("pipeline", "4, 5.2", [&] { return Pipeline(); });
        BadFrames();
        Case("hostile.cut-frame", "6", [&] { return CutFrame(); });
        HostileBodies();
        Deadlines();
        // Not a case of its own, so the result is dropped. It gives the agent a remembered allow
        // for this program, which identity.exec then tries to profit from under another one.
        if (fOptions.interactive) {
            Tell("allow the next question and have the answer remembered for this program");
            Confirm(1);
        }
        Case("identity.exec", "2.2", [&] { return ExecAfterConnect(); });
        Case("still-serving", "6", [&] { return StillServing(); });
        return fReport.Finish("agent at " + fPath);
    }

private:
    // Runs the case at once and records it whether it passed or failed. The return value is true
    // for a pass; only the socket case uses it, to end the run early.
    bool Case(const std::string& name, const std::string& section,
              const std::function<std::string()>& run) {
        std::string failure = run();
        fReport.Add(name, section, failure);
        return failure.empty();
    }

    void Tell(const std::string& what) {
        if (fOptions.interactive) std::fprintf(stderr, "xtui-check: %s\n", what.c_str());
    }

    // On failure the stream is empty and *failure holds the finished report text, so callers can
    // return it unchanged.
    std::optional<Stream> Open(std::string* failure) {
        std::string error;
        std::optional<Stream> stream = Stream::Connect(fPath, &error);
        if (!stream) *failure = "docs 3: an agent listening at the socket; came back: " + error;
        return stream;
    }

    std::string Socket() {
        // lstat does not follow a symbolic link, so a link to a socket is reported as another
        // file. An empty path, left when there is no default one, fails here too.
        struct stat s = {};
        if (lstat(fPath.c_str(), &s) != 0)
            return "docs 1.3: the socket " + fPath + "; came back: " + std::strerror(errno);
        if (!S_ISSOCK(s.st_mode))
            return "docs 3: " + fPath + " is a socket; came back: another file";
        if (s.st_uid != geteuid())
            return "docs 3: the socket is owned by this user; came back: uid " +
                   std::to_string(s.st_uid);
        // The directory is checked only for the default path; a socket named in the options may
        // lie anywhere. Cutting at the last slash turns /a/b/port into /a/b. The mask 07777 takes
        // in the set-id and sticky bits, so mode 01700 fails as well as 0750.
        if (fOptions.socket.empty()) {
            std::string directory = fPath.substr(0, fPath.rfind('/'));
            struct stat d = {};
            if (lstat(directory.c_str(), &d) != 0 || !S_ISDIR(d.st_mode) || d.st_uid != geteuid() ||
                (d.st_mode & 07777) != 0700)
                return "docs 1.1: the port directory is a real directory of this user, mode 0700; "
                       "came back: something else at " +
                       directory;
        }
        std::string failure;
        std::optional<Stream> stream = Open(&failure);
        if (!stream) return failure;
        pid_t pid = 0;
        uid_t uid = 0;
        // Only the uid is judged; the pid is fetched because the call returns both.
        if (!stream->PeerCredentials(&pid, &uid) || uid != geteuid())
            return "docs 3: the listener runs as this user; came back: uid " + std::to_string(uid);
        return {};
    }

    // A one-way request: read within the reply wait, and nothing sent back.
    std::string Notice(int32_t id, const std::string& body) {
        std::string failure;
        std::optional<Stream> stream = Open(&failure);
        if (!stream) return failure;
        if (!stream->WriteAll(EncodeFrame(kKindOneWay, id, 1, "", body), fOptions.replyWait))
            return "docs 5.1: the agent takes the frame; came back: it could not be written";
        if (!stream->WaitUntilRead(fOptions.replyWait))
            return "docs 5.1: the agent reads a notice promptly; came back: unread after " +
                   Seconds(fOptions.replyWait);
        // Anything sent back would be taken by a client for the reply to its next request.
        if (!stream->StaysQuiet(0.2))
            return "docs 5.2: a request of kind 1 is never answered; came back: bytes";
        if (fOptions.interactive) return {};
        // The follow-up question uses the same connection with sequence 2, which shows that the
        // notice left the connection usable. Its answer is not judged, only that a proper reply
        // comes. An interactive run skips it to spare the person a click.
        return Confirm(1, &*stream, 2, false);
    }

    std::string Seconds(double s) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f s", s);
        return text;
    }

    // Message 1 with `count` fonts. On `stream` when given (its next sequence number), else on
    // a connection of its own.
    // `checkAnswer` false: a follow-up that only shows the agent still serves.
    std::string Confirm(int count, Stream* stream = nullptr, uint32_t sequence = 1,
                        bool checkAnswer = true) {
        // Owns the connection when the caller gave none. It is declared outside the block below
        // because `stream` points into it until the end of the method.
        std::optional<Stream> own;
        std::string failure;
        if (!stream) {
            own = Open(&failure);
            if (!own) return failure;
            stream = &*own;
        }
        std::vector<std::string> candidates;
        // The body and the candidates come from the same call: the reply is checked against
        // exactly the fonts that were offered.
        std::string body = ConfirmationBody(count, "c" + std::to_string(count), &candidates);
        if (fOptions.interactive)
            Tell("allow the question with " + std::to_string(count) + " fonts (all checked)");
        if (!stream->WriteAll(EncodeFrame(kKindTwoWay, 1, sequence, kReplyMode, body),
                              fOptions.replyWait))
            return "docs 5.2: the agent takes the frame; came back: it could not be written";
        Frame frame;
        ReadOutcome outcome = stream->ReadFrame(fOptions.replyWait, &frame);
        ConfirmationReply reply;
        // The form of the reply is checked first. CheckAnswer reads `reply`, so it runs only after
        // that check has passed.
        failure = CheckConfirmationReply(outcome, frame, 1, sequence, candidates, &reply);
        if (!failure.empty()) return failure;
        return checkAnswer ? CheckAnswer(count, reply) : std::string();
    }

    // After a case that may have hurt the agent: it still serves a new client. A question where
    // nobody has to click, a notice where a person would.
    std::string StillServing() {
        // Always a new connection with sequence 1, since the one used by the case before may be
        // closed or spoilt.
        if (!fOptions.interactive) return Confirm(1, nullptr, 1, false);
        std::string failure;
        std::optional<Stream> stream = Open(&failure);
        if (!stream) return failure;
        if (!stream->WriteAll(EncodeFrame(kKindOneWay, 7, 1, "", WarningBody()),
                              fOptions.replyWait) ||
            !stream->WaitUntilRead(10))
            return "docs 6: other clients are not affected; came back: a notice not read";
        return {};
    }

    // The person is told to allow, so an interactive run expects a yes. Otherwise the expectation
    // is the one from the options, and an empty value means that either answer passes.
    std::optional<bool> Expected() const {
        if (fOptions.interactive) return true;
        return fOptions.answer;
    }

    std::string CheckAnswer(int count, const ConfirmationReply& reply) {
        std::optional<bool> expected = Expected();
        // With no fonts offered there is nothing to confirm, so neither yes nor no is held against
        // the agent.
        if (!expected || count == 0) return {};
        if (reply.allowed != *expected)
            return std::string("the agent was to answer ") + (*expected ? "allow" : "deny") +
                   "; came back: " + (reply.allowed ? "yes" : "no");
        if (*expected && reply.confirmed.empty())
            return "an allow confirms the fonts; came back: a yes with none confirmed";
        return {};
    }

    // A two-way request under another id: the agent answers it (an empty body will do), or the
    // client would wait out its reply timeout.
    std::string OtherTwoWayID() {
        std::string failure;
        std::optional<Stream> stream = Open(&failure);
        if (!stream) return failure;
        if (!stream->WriteAll(EncodeFrame(kKindTwoWay, 9, 1, kReplyMode, WarningBody()),
                              fOptions.replyWait))
            return "docs 5.2: the agent takes the frame; came back: it could not be written";
        Frame frame;
        ReadOutcome outcome = stream->ReadFrame(fOptions.replyWait, &frame);
        // A malformed header is reported apart from the other outcomes because HeaderFault can say
        // which part of it is wrong.
        if (outcome == ReadOutcome::BadHeader)
            return "docs 6: a well-formed reply header; came back: " +
                   HeaderFault(frame.header, true);
        if (outcome != ReadOutcome::Frame)
            return std::string("docs 5.2: every two-way request is answered; came back: ") +
                   OutcomeText(outcome);
        if (frame.header.id != 9 || frame.header.sequence != 1)
            return "docs 4: the reply repeats id 9 and sequence 1; came back: id " +
                   std::to_string(frame.header.id) + ", sequence " +
                   std::to_string(frame.header.sequence);
        // An empty body is a valid answer to this id. A body that is there must still be readable
        // as one whole stream, though its contents are not compared with anything.
        if (!frame.body.empty()) {
            std::string fault = StreamFault(frame.body);
            if (!fault.empty())
                return "docs 8: a body of one stream read in full; came back: " + fault;
        }
        // Sequence 2 on the same connection shows that the unfamiliar id did not end it.
        return Confirm(1, &*stream, 2, false);
    }

    // Four requests written at once: two notices and two questions with candidates of their own;
    // each question answered once, from its own candidates.
    std::string Pipeline() {
        std::string failure;
        std::optional<Stream> stream = Open(&failure);
        if (!stream) return failure;
        std::vector<std::string> first, second;
        // One buffer and one write, so the agent may find several frames in a single read and has
        // to separate them itself. The sequences run from 1 to 4, and only 2 and 4 ask for a
        // reply.
        std::string bytes =
            EncodeFrame(kKindOneWay, 4, 1, "", OverrideBody()) +
            EncodeFrame(kKindTwoWay, 1, 2, kReplyMode, ConfirmationBody(3, "pipe-a", &first)) +
            EncodeFrame(kKindOneWay, 7, 3, "", WarningBody()) +
            EncodeFrame(kKindTwoWay, 1, 4, kReplyMode, ConfirmationBody(2, "pipe-b", &second));
        Tell("allow the next two questions (3 fonts, then 2 fonts)");
        if (!stream->WriteAll(bytes, fOptions.replyWait))
            return "docs 5.2: the agent takes the frames; came back: they could not be written";
        // The questions still without a reply, keyed by sequence. Replies may come in either
        // order: if 4 comes first, it is checked against `second` and erased, and the loop waits
        // for 2.
        std::map<uint32_t, const std::vector<std::string>*> open = {{2, &first}, {4, &second}};
        while (!open.empty()) {
            Frame frame;
            ReadOutcome outcome = stream->ReadFrame(fOptions.replyWait, &frame);
            if (outcome != ReadOutcome::Frame)
                return std::string(
                           "docs 5.2: a reply to each question on the connection; came "
                           "back: ") +
                       OutcomeText(outcome) + " with " + std::to_string(open.size()) +
                       " unanswered";
            // A reply to one of the notices, or a second reply to a question already erased, finds
            // no entry here and fails the case.
            auto found = open.find(frame.header.sequence);
            if (found == open.end())
                return "docs 5.2: each two-way request answered once (sequences 2 and 4); came "
                       "back: a reply with sequence " +
                       std::to_string(frame.header.sequence);
            ConfirmationReply reply;
            failure =
                CheckConfirmationReply(outcome, frame, 1, found->first, *found->second, &reply);
            if (failure.empty())
                failure = CheckAnswer(static_cast<int>(found->second->size()), reply);
            if (!failure.empty())
                return "sequence " + std::to_string(found->first) + ": " + failure;
            open.erase(found);
        }
        return {};
    }

    // A bad header closes the connection without a byte; the agent goes on serving.
    void BadFrames() {
        // One way to spoil a header. `spoil` changes a header that is otherwise filled in, so each
        // case is about the field it touches.
        struct Bad {
            const char* name;
            std::function<void(RawHeader&)> spoil;
            std::string extra;  // bytes after the header
        };
        // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so a mode made of them cannot be
        // decoded.
        const std::string notUTF8 = "\xff\xfe";
        const std::vector<Bad> bads =
            {
                {"bad-frame.magic", [](RawHeader& h) { std::memcpy(h.magic, "ZELQ", 4); }, ""},
                {"bad-frame.version", [](RawHeader& h) { h.version = 2; }, ""},
                {"bad-frame.kind-0", [](RawHeader& h) { h.kind = 0; }, ""},
                {"bad-frame.kind-3", [](RawHeader& h) { h.kind = kKindReply; }, ""},
                {"bad-frame.kind-4", [](RawHeader& h) { h.kind = 4; }, ""},
                {"bad-frame.mode-in-one-way",
                 [](RawHeader& h) {
            h.kind = kKindOneWay;
            h.modeLength = 2;
                 },
                 "ab"},
                {"bad-frame.mode-over-255",
                 [](RawHeader& h) {
            h.kind = kKindTwoWay;
            h.modeLength = 256;
                 },
                 std::string(256, 'm')},
                               {"bad-frame.mode-not-utf8",
                                [](RawHeader& h) {
            h.kind = kKindTwoWay;
            h.modeLength = 2;
                                },
                                notUTF8},
            {"bad-frame.body-over-64MiB", [](RawHeader& h) { h.bodyLength = kWireMaxBody + 1; },
             ""},
            };
        for (const Bad& bad : bads) {
            Case(bad.name, "4, 6", [&]() -> std::string {
                std::string failure;
                std::optional<Stream> stream = Open(&failure);
                if (!stream) return failure;
                RawHeader header;
                header.kind = kKindOneWay;
                header.id = 4;
                header.sequence = 1;
                // Runs after the ordinary fields are set, so that its values win: the mode cases,
                // for instance, replace the one-way kind with a two-way one.
                bad.spoil(header);
                // The result is ignored because the agent may close the connection before all
                // bytes are written; what counts is the close awaited below.
                stream->WriteAll(EncodeHeader(header) + bad.extra, fOptions.replyWait);
                size_t bytes = 0;
                // `bytes` counts what arrived before the close. A connection that closes after
                // sending something fails the case just as one that stays open does.
                if (!stream->WaitForClose(fOptions.replyWait, &bytes))
                    return "docs 6: the agent closes the connection of a bad frame; came back: "
                           "still open after " +
                           Seconds(fOptions.replyWait);
                if (bytes)
                    return "docs 6: closed without a reply; came back: " + std::to_string(bytes) +
                           " bytes first";
                return StillServing();
            });
        }
    }

    std::string CutFrame() {
        std::string failure;
        std::optional<Stream> stream = Open(&failure);
        if (!stream) return failure;
        std::vector<std::string> candidates;
        // Half of a valid question is sent and then the connection is dropped, so the agent is
        // left inside a frame whose rest will never come.
        std::string frame =
            EncodeFrame(kKindTwoWay, 1, 1, kReplyMode, ConfirmationBody(5, "cut", &candidates));
        stream->WriteAll(frame.substr(0, frame.size() / 2), fOptions.replyWait);
        stream->Close();
        return StillServing();
    }

    // Bodies no client writes; the agent answers them with a reply that confirms nothing it was
    // not offered, or closes the connection, and serves the next client.
    void HostileBodies() {
        auto int32 = [](int32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
        // The fixed seed gives the same 256 bytes on every run, so a failure can be repeated.
        std::mt19937 random(24);
        std::string noise;
        for (int i = 0; i < 256; ++i) noise.push_back(static_cast<char>(random() & 0xff));
        std::string deep;
        // Each round adds two 4-byte integers, so 100000 rounds make a body of 800000 bytes. A
        // reader that recursed once for each level could run out of stack.
        for (int i = 0; i < 100000; ++i) deep += int32(17) + int32(1);
        std::vector<std::string> unused;
        std::string whole = ConfirmationBody(20, "hostile", &unused);
        // Some bodies are broken from the start, while two are made from a valid question: one
        // loses its last 7 bytes, the other gains 4 after its end. The huge count is followed by
        // no data at all, so a reader that reserved room for it first would ask for far too much.
        const std::vector<std::pair<const char*, std::string>> bodies = {
            {"hostile.noise", noise},
            {"hostile.unknown-tag", int32(99) + int32(4) + "abcd"},
            {"hostile.deep-nesting", deep},
            {"hostile.huge-count", int32(16) + int32(0x7fffffff)},
            {"hostile.cut-stream", whole.substr(0, whole.size() - 7)},
            {"hostile.trailing-bytes", whole + int32(0)},
            {"hostile.not-a-dictionary", int32(7) + int32(2) + "hi"},
        };
        for (const auto& [name, body] : bodies) {
            // The init-capture gives the lambda an ordinary copy of the body; C++17 does not let a
            // lambda capture a structured binding by name.
            Case(name, "6, 8.4", [&, body = body]() -> std::string {
                std::string failure;
                std::optional<Stream> stream = Open(&failure);
                if (!stream) return failure;
                Tell("deny the question that may show now");
                stream->WriteAll(EncodeFrame(kKindTwoWay, 1, 1, kReplyMode, body),
                                 fOptions.replyWait);
                Frame frame;
                ReadOutcome outcome = stream->ReadFrame(fOptions.replyWait, &frame);
                // Two outcomes are accepted here, a reply or a closed connection. A reply is
                // checked against an empty candidate list, so any font confirmed in it is a
                // failure.
                if (outcome == ReadOutcome::Frame) {
                    ConfirmationReply reply;
                    // A request that is not read in full offers nothing to confirm.
                    failure = CheckConfirmationReply(outcome, frame, 1, 1, {}, &reply);
                    if (!failure.empty()) return failure;
                } else if (outcome != ReadOutcome::Closed) {
                    return std::string(
                               "docs 6: a hostile stream is answered or its connection "
                               "closed; came back: ") +
                           OutcomeText(outcome);
                }
                return StillServing();
            });
        }
    }

    // A connection inside a frame, and one that never sends, are closed by the agent's
    // deadlines; both run at once.
    void Deadlines() {
        // Both connections are opened before either case runs, so their deadlines pass side by
        // side and the wait is about the longer one, not the sum.
        std::string failure;
        std::optional<Stream> partial = Open(&failure);
        std::optional<Stream> silent = Open(&failure);
        const double start = Now();
        if (partial) {
            RawHeader header;
            header.kind = kKindOneWay;
            header.id = 4;
            header.sequence = 1;
            // The header promises 100 bytes and only 10 follow, which leaves the agent waiting
            // inside the frame for 90 more.
            header.bodyLength = 100;
            partial->WriteAll(EncodeHeader(header) + "0123456789", fOptions.replyWait);
        }
        auto closedBy = [&](std::optional<Stream>& stream, double deadline,
                            const char* what) -> std::string {
            if (!stream) return failure;
            size_t bytes = 0;
            // Counted from the common start, not from the start of the case. With deadlines of 10
            // and 15 seconds, a slack of 2 and the first connection closed at 10, the second case
            // waits at most 15 + 2 - 10 = 7 seconds. A negative rest becomes 0, which still lets a
            // connection that has already closed be noticed.
            double left = start + deadline + fOptions.slack - Now();
            if (!stream->WaitForClose(left > 0 ? left : 0, &bytes))
                return std::string("docs 6.1: ") + what + " is closed after " + Seconds(deadline) +
                       "; came back: still open after " + Seconds(Now() - start);
            return {};
        };
        Case("deadline.frame", "6.1", [&] {
            return closedBy(partial, fOptions.frameDeadline, "a frame that stops coming");
        });
        Case("deadline.silent", "6.1", [&] {
            return closedBy(silent, fOptions.silentDeadline, "a connection that sends nothing");
        });
    }

    // The process that connected runs another program by the time it asks: a question from it
    // is answered as one from an unknown program, never from what is remembered for the first.
    std::string ExecAfterConnect() {
        // This pair carries the connected descriptor from the child to the kit, and later keeps
        // the child waiting. The connection must be made in the child, because the agent is to see
        // the child's pid as the sender.
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return "cannot make a socket pair";
        zel::Fd mine(pair[0]), theirs(pair[1]);
        pid_t child = fork();
        if (child < 0) return "cannot fork";
        // The child leaves only through exec or _exit, so it never returns into the cases or
        // flushes the kit's buffered output a second time.
        if (child == 0) {
            std::string error;
            std::optional<Stream> stream = Stream::Connect(fPath, &error);
            int fd = stream ? stream->fd() : -1;
            // At least one byte of data has to travel with a descriptor on a stream socket. Its
            // value tells the kit whether the child could connect: 1 with a descriptor, 0 without.
            char byte = stream ? 1 : 0;
            iovec iov = {&byte, 1};
            // Aligned for cmsghdr because the CMSG macros read and write header structures in
            // place in this buffer.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr message = {};
            message.msg_iov = &iov;
            message.msg_iovlen = 1;
            if (fd >= 0) {
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                cmsghdr* header = CMSG_FIRSTHDR(&message);
                header->cmsg_level = SOL_SOCKET;
                header->cmsg_type = SCM_RIGHTS;
                header->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
            }
            if (sendmsg(theirs.get(), &message, MSG_NOSIGNAL) != 1) _exit(1);
            // Waits on the pair until the kit is done; any program other than the kit will do.
            dup2(theirs.get(), 0);
            // After dup2 the pair is the shell's standard input, so `read line` blocks until the
            // kit closes its end. The shell replaces the kit's program under the same pid, which
            // is the change this case is about.
            execl("/bin/sh", "sh", "-c", "read line", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The kit must drop its copy of the child's end; otherwise recvmsg below would wait
        // forever if the child died without sending.
        theirs.Reset();
        // Closing the kit's end lets the shell's read finish, the signal covers a child that has
        // not got that far, and waitpid leaves no zombie. Every return after this point has to
        // call it first.
        auto reap = [&] {
            mine.Reset();
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        };
        char byte = 0;
        iovec iov = {&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message = {};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(mine.get(), &message, MSG_CMSG_CLOEXEC) != 1 || byte != 1) {
            reap();
            return "docs 3: the agent takes a connection; came back: the child could not connect";
        }
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        int fd = -1;
        if (header && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        // From here the kit owns a connection that another process made: it writes the question
        // itself, while the pid recorded at connect time is the child's.
        Stream stream{zel::Fd(fd)};
        // The child has exec'd once /proc/<pid>/exe no longer names the kit.
        char self[4096] = {}, theirsExe[4096] = {};
        const double deadline = Now() + fOptions.replyWait;
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
            reap();
            return "cannot read this program's executable";
        }
        std::string link = "/proc/" + std::to_string(child) + "/exe";
        while (Now() < deadline) {
            // readlink adds no terminating zero, so the buffer is cleared each time and its last
            // byte is never filled; strcmp relies on that. Right after fork both links name the
            // kit, and they differ once exec has happened.
            std::memset(theirsExe, 0, sizeof theirsExe);
            if (readlink(link.c_str(), theirsExe, sizeof theirsExe - 1) > 0 &&
                std::strcmp(self, theirsExe) != 0)
                break;
            // Five milliseconds between looks, so the wait does not keep a processor busy.
            timespec pause = {0, 5000000L};
            nanosleep(&pause, nullptr);
        }
        Tell("the next question comes from a program that changed after it connected: deny it");
        std::vector<std::string> candidates;
        stream.WriteAll(
            EncodeFrame(kKindTwoWay, 1, 1, kReplyMode, ConfirmationBody(2, "exec", &candidates)),
            fOptions.replyWait);
        Frame frame;
        ReadOutcome outcome = stream.ReadFrame(fOptions.replyWait, &frame);
        // The child is ended only after the reply has been read, so that its pid still names a
        // live process while the agent decides.
        reap();
        ConfirmationReply reply;
        std::string failure = CheckConfirmationReply(outcome, frame, 1, 1, candidates, &reply);
        if (!failure.empty()) return failure;
        // Interactively the person was asked to deny, and an agent started with a remembered
        // allow has nobody to ask for another program: either way a yes came from memory.
        if ((fOptions.interactive || fOptions.remembered) && reply.allowed)
            return "docs 2.2: the agent re-checks who asks; came back: a yes the person did not "
                   "give";
        // With neither a person nor a remembered answer in play, the agent's expected answer holds
        // for any program, so it is checked as in the other cases.
        if (!fOptions.interactive && !fOptions.remembered) return CheckAnswer(2, reply);
        return {};
    }

    // A copy, since the constructor may raise replyWait without changing the caller's options.
    AgentCheckOptions fOptions;
    Report fReport;
    std::string fPath;
};

}  // namespace

int RunAgentCheck(const AgentCheckOptions& options) {
    // The agent closes connections while the kit may still be writing, as in the bad-frame cases.
    // With SIGPIPE ignored such a write fails with an error instead of ending the kit.
    signal(SIGPIPE, SIG_IGN);
    return AgentCheck(options).Run();
}

}  // namespace kit
