// SPDX-License-Identifier: MIT
#include "ClientCheck.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include "Messages.h"
#include "Report.h"
#include "Wire.h"
#include "XTUIAutoActivationMessage.h"
#include "XTUIProtocol.h"

namespace kit {

// The words are separated by single spaces because IsReplyShape searches this text. SendDueReplies
// handles "none", and SendReply branches on the others. A word added here without a branch in
// SendReply would go out as a well-formed header with an empty body.
const char* const kReplyShapes =
    "yes some no suppress number-result not-offered non-url cut trailing not-dictionary "
    "empty-body bad-magic wrong-sequence wrong-id close none";

// Padding both the list and the shape with spaces makes the search match whole words: "not" is
// refused although "not-offered" contains it, because " not " occurs nowhere. The padding at the
// ends lets the first and last words, "yes" and "none", match too. An empty shape is refused
// before the search.
bool IsReplyShape(const std::string& shape) {
    std::string all = std::string(" ") + kReplyShapes + " ";
    return !shape.empty() && all.find(" " + shape + " ") != std::string::npos;
}

namespace {

// The cases, in the order they are reported, with the docs sections they check.
const std::vector<std::pair<const char*, const char*>> kCases = {
    {"client.sent", "3, 5"},        {"client.header", "4"},
    {"client.sequence", "4"},       {"client.reply-mode", "4, 9.1"},
    {"client.message-kind", "9.2"}, {"client.body", "8, 8.4"},
    {"client.dictionary", "9.2"},   {"client.keys", "9.2"},
    {"client.types", "9.3"},        {"client.waits-for-reply", "5.2, 7"},
    {"client.survives", "6, 9.4"},  {"client.exit", "the caller's expectation"},
};

// A two-way request that has been read and not yet answered. It keeps what the reply must echo
// (sequence and id) and the candidates to grant, so the answer can be built after the request's
// frame is gone.
struct PendingReply {
    uint32_t sequence = 0;
    int32_t id = 0;
    bool confirmation = false;
    std::vector<std::string> candidates;
    // Arrival time plus the hold option, on the clock of Now(). SendDueReplies raises it to 1e300
    // for the shape "none", so the entry never falls due again.
    double due = 0;
    std::string shape;
};

// One accepted client connection. Sequence numbers and waiting replies are kept per connection,
// while the findings and the choice of reply shape are shared by the whole run.
struct Connection {
    Stream stream;
    uint32_t nextSequence = 1;
    std::vector<PendingReply> pending;  // in arrival order
    double connectedAt = 0;
    // Set by Finish once the kit has stopped using the connection. The entry stays in
    // fConnections, so loops over that list must skip it where an open stream is needed.
    bool done = false;
};

// Gives the string's text, or an empty string for null or a value of another type. A dictionary
// key that is not a string therefore becomes "", which matches no expected name, and CheckKeys
// reports it.
std::string Text(const void* value) {
    if (!value || ZelGetTypeID(value) != ZelStringGetTypeID()) return {};
    ZelIndex length = 0;
    const char* bytes = ZelStringGetUTF8Ptr(static_cast<const __ZelString*>(value), &length);
    return bytes ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}

// Plays the agent for one run of a program: it listens in a private runtime directory, starts the
// program against it, judges each frame and sends replies of the chosen shapes. Findings gather in
// fExercised and fFailures during the run and become report lines in Conclude.
class ClientCheck {
public:
    explicit ClientCheck(const ClientCheckOptions& options)
        : fOptions(options), fReport(options.json) {
        // Check indexes the list with size() - 1, which would wrap round for an empty list, so
        // there must be at least one shape.
        if (fOptions.replies.empty()) fOptions.replies = {"yes"};
    }

    // Listening comes before the fork, so the socket exists before the program's first attempt to
    // connect. A failed setup returns 2 and reports no cases; otherwise the status comes from the
    // report.
    int Run() {
        std::string error = Listen();
        if (!error.empty()) {
            std::fprintf(stderr, "xtui-check: %s\n", error.c_str());
            return 2;
        }
        if (!Start(&error)) {
            std::fprintf(stderr, "xtui-check: %s\n", error.c_str());
            Cleanup();
            return 2;
        }
        Serve();
        Cleanup();
        // Runs after Cleanup, and still needs the connections' done flags and pending replies,
        // which Cleanup leaves as they are.
        Conclude();
        return fReport.Finish("client " + fOptions.program.front());
    }

private:
    // Keeps the first failure of a case and drops later ones. Because Pass does not erase it, one
    // bad frame among many good ones still fails the case, whichever came first.
    void Fail(const char* name, const std::string& failure) {
        fExercised.insert(name);
        if (!fFailures.count(name)) fFailures[name] = failure;
    }
    // Marks the case as met, nothing more. Conclude reports it as passed if no failure was
    // recorded for the same name during the run.
    void Pass(const char* name) { fExercised.insert(name); }

    // Builds the directory, the lock and the socket in that order, and returns an empty string on
    // success or the text of the error.
    std::string Listen() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/xtui-check-XXXXXX";
        // mkdtemp replaces the six X characters in place, so pattern holds the real directory name
        // afterwards.
        if (!mkdtemp(pattern.data())) return "cannot make a runtime directory: " + pattern;
        fRuntime = pattern;
        std::string ports = fRuntime + "/zel";
        // The umask can take bits away from the mode given to mkdir; chmod then sets exactly 0700.
        if (mkdir(ports.c_str(), 0700) != 0 || chmod(ports.c_str(), 0700) != 0)
            return "cannot make " + ports;
        std::string name = std::string(ports) + "/" + kXTUIAgentPortNameText;
        fLock = zel::Fd(
            open((name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        // LOCK_NB makes a lock held elsewhere an error at once instead of a wait. The descriptor
        // stays in fLock because closing it would release the lock.
        if (fLock.get() < 0 || flock(fLock.get(), LOCK_EX | LOCK_NB) != 0)
            return "cannot take the lock " + name + ".lock";
        std::string path = name + ".sock";
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // Refusing a path as long as the array leaves room for the final zero byte, which the
        // zeroed address supplies since copy writes none. With Linux's 108-byte array, 107
        // characters is the longest path accepted.
        if (path.size() >= sizeof address.sun_path)
            return "the runtime directory's path is too long";
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // Non-blocking, so that the loop in Accept ends when no client is left in the queue.
        // Close-on-exec keeps the listener out of the started program.
        fListener = zel::Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fListener.get() < 0 ||
            bind(fListener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fListener.get(), 64) != 0)
            return "cannot listen at " + path + ": " + std::strerror(errno);
        return {};
    }

    // Returns true in the parent once the fork has worked. A program that cannot be run is not an
    // error here: the child leaves with status 127, and Conclude sees that as an ordinary exit
    // status.
    bool Start(std::string* error) {
        fChild = fork();
        if (fChild < 0) {
            *error = "cannot fork";
            return false;
        }
        if (fChild == 0) {
            // Set after the fork, so it changes the child's environment and not the kit's own.
            // This is what leads the program to the socket made by Listen.
            setenv("XDG_RUNTIME_DIR", fRuntime.c_str(), 1);
            // The kit's JSON document is standard output alone; the program's lines go aside.
            if (fOptions.json) dup2(2, 1);
            // execvp needs an array ending in a null pointer. The entries point into
            // fOptions.program, whose strings must not change before the call.
            std::vector<char*> argv;
            for (std::string& argument : fOptions.program) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            std::fprintf(stderr, "xtui-check: cannot run %s: %s\n", argv[0], std::strerror(errno));
            // _exit skips the exit handlers and the flushing of buffers copied from the parent,
            // which could otherwise be written twice.
            _exit(127);
        }
        return true;
    }

    // One thread does everything in turn: look for the program's exit, send replies that are due,
    // accept, read. Nothing in a round may block for long, or held replies and the time limit
    // would be noticed late.
    void Serve() {
        const double end = Now() + fOptions.timeout;
        double childGoneAt = 0;
        for (;;) {
            const double now = Now();
            // The program is waited for until it has been reaped once; after that childGoneAt is
            // non-zero and fStatus keeps the status.
            if (childGoneAt == 0) {
                int status = 0;
                if (waitpid(fChild, &status, WNOHANG) == fChild) {
                    fStatus = status;
                    childGoneAt = now;
                }
            }
            // What the program's children still send after it exits is read a little longer.
            bool idle = true;
            for (auto& c : fConnections)
                if (!c->done) idle = false;
            // With no open connection the loop ends at once. Otherwise, a program seen to exit at
            // 10.0 s has its remaining connections served until just after 11.0 s.
            if (childGoneAt > 0 && (idle || now - childGoneAt > 1)) break;
            if (now > end) {
                std::fprintf(stderr, "xtui-check: the program stopped after %g s (--timeout)\n",
                             fOptions.timeout);
                kill(fChild, SIGKILL);
                // Waits for the killed program so that no zombie stays behind. The status now
                // shows the kit's own SIGKILL, which is why fTimedOut must be consulted before
                // fStatus.
                waitpid(fChild, &fStatus, 0);
                fTimedOut = true;
                break;
            }
            SendDueReplies(now);
            std::vector<pollfd> fds = {{fListener.get(), POLLIN, 0}};
            for (auto& c : fConnections)
                if (!c->done) fds.push_back({c->stream.fd(), POLLIN, 0});
            // The 20 ms limit bounds the sleep when no client sends anything, so due replies and
            // the program's exit are still noticed.
            poll(fds.data(), fds.size(), 20);
            if (fds[0].revents & POLLIN) Accept();
            // Reads from open connections without consulting the poll results: Accept may just
            // have added some, so positions in fds no longer match fConnections. A connection with
            // nothing to read returns straight away.
            for (auto& c : fConnections)
                if (!c->done) Read(*c);
        }
    }

    // Empties the queue, since several clients may be waiting after one poll. A peer whose user
    // differs from the kit's, or cannot be found out, is not added and is left out of the
    // findings.
    void Accept() {
        for (;;) {
            int fd = accept4(fListener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            auto c = std::make_unique<Connection>();
            c->stream = Stream(zel::Fd(fd));
            c->connectedAt = Now();
            pid_t pid = 0;
            uid_t uid = 0;
            if (!c->stream.PeerCredentials(&pid, &uid) || uid != geteuid()) continue;
            fConnections.push_back(std::move(c));
        }
    }

    // Takes the frames that are ready, until one is not complete or the connection ends. The zero
    // passed to ReadFrame keeps this from holding up the other connections.
    void Read(Connection& c) {
        for (;;) {
            Frame frame;
            ReadOutcome outcome = c.stream.ReadFrame(0, &frame, false);
            if (outcome == ReadOutcome::TimedOut) return;
            if (outcome == ReadOutcome::BadHeader) {
                Fail("client.header", "docs 4: a well-formed request header; came back: " +
                                          HeaderFault(frame.header, false));
                // After a malformed header there is no sure place where the next frame starts, so
                // the connection is given up.
                Finish(c);
                return;
            }
            if (outcome != ReadOutcome::Frame) {
                if (outcome == ReadOutcome::Cut)
                    Fail("client.header",
                         "docs 4: whole frames; came back: the client closed "
                         "inside a frame");
                // Replies still pending at this point mean the client left before its answer. The
                // shapes "close" and "none" are excepted, because there the kit itself withholds
                // the answer.
                for (const PendingReply& p : c.pending)
                    if (p.shape != "close" && p.shape != "none")
                        Fail("client.waits-for-reply",
                             "docs 5.2: the client waits for the reply (1000 s for message 1); "
                             "came back: it closed after " +
                                 Seconds(Now() - (p.due - fOptions.hold)) + " without it");
                Finish(c);
                return;
            }
            Pass("client.header");
            Check(c, frame);
        }
    }

    // Marks the connection instead of removing it, so it can be called while Serve or
    // SendDueReplies is looping over fConnections.
    void Finish(Connection& c) {
        c.done = true;
        c.stream.Close();
    }

    static std::string Seconds(double s) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f s", s);
        return text;
    }

    // Judges one whole frame and, for a two-way request, queues the reply. A failed check does not
    // stop the later ones, so one frame can fail several cases, and a faulty request is still
    // answered.
    void Check(Connection& c, const Frame& frame) {
        ++fFrames;
        Pass("client.sent");
        const RawHeader& h = frame.header;
        if (h.sequence != c.nextSequence)
            Fail("client.sequence",
                 "docs 4: requests on a connection numbered 1, 2, 3, ...; "
                 "came back: " +
                     std::to_string(h.sequence) + " where " + std::to_string(c.nextSequence) +
                     " was next");
        else Pass("client.sequence");
        // Counts on from the number received, not the one expected. If 5 arrives where 2 was next,
        // the following frame should be 6, so one gap is not counted against later frames.
        c.nextSequence = h.sequence + 1;
        const bool twoWay = h.kind == kKindTwoWay;
        if (twoWay) {
            if (frame.mode != kReplyMode)
                Fail("client.reply-mode", std::string("docs 9.1: the reply mode ") + kReplyMode +
                                              "; came back: \"" + frame.mode + "\"");
            else Pass("client.reply-mode");
        }

        const void* root = nullptr;
        // Holds the decoded body while root and body, which are plain pointers into it, are in
        // use. It must outlive both.
        zel::Ref<const void> value;
        // An empty body touches neither the body case nor the dictionary case, and leaves the key
        // list empty.
        if (!frame.body.empty()) {
            std::string fault = StreamFault(frame.body);
            if (!fault.empty())
                Fail("client.body",
                     "docs 8: a body of one stream read in full; came back: " + fault);
            else Pass("client.body");
            value = DecodedBody(frame.body);
            root = value.get();
        }
        const __ZelDictionary* body = nullptr;
        if (root) {
            if (ZelGetTypeID(root) != ZelDictionaryGetTypeID())
                Fail(
                    "client.dictionary",
                    "docs 9.2: every request body is one dictionary; came back: " + KindName(root));
            else {
                Pass("client.dictionary");
                body = static_cast<const __ZelDictionary*>(root);
            }
        }

        // Which message it is: by the kind and the keys (9.2).
        std::vector<std::string> keys;
        // The keys are copied as text in the order the dictionary returns them, because CheckKeys
        // compares positions and not just names.
        if (body) {
            ZelIndex count = ZelDictionaryGetCount(body);
            std::vector<const void*> k(static_cast<size_t>(count)), v(static_cast<size_t>(count));
            ZelDictionaryGetKeysAndValues(body, k.data(), v.data());
            for (const void* key : k) keys.push_back(Text(key));
        }
        PendingReply reply;
        reply.sequence = h.sequence;
        reply.id = h.id;
        if (twoWay) {
            if (h.id != kXTUIMessageAutoActivationRequest)
                Fail("client.message-kind",
                     "docs 9.2: only message 1 asks for a reply; came back: "
                     "a two-way request with id " +
                         std::to_string(h.id));
            else Pass("client.message-kind");
            reply.confirmation = h.id == kXTUIMessageAutoActivationRequest;
            CheckKeys(keys,
                      {kXTUIPropertyRequestDictionaryText, kXTUIPropertyCandidateFontURLsText,
                       kXTUIPropertyBundleURLText, kXTUIPropertyApplicationNameText},
                      "message 1");
            if (body) CheckConfirmationTypes(body, &reply.candidates);
            // The shape is picked by a count over the whole run, not per connection, and the last
            // one repeats. With "no yes", the first two-way request gets "no" and the second and
            // later ones get "yes".
            reply.shape = fOptions.replies[std::min(fReplies++, fOptions.replies.size() - 1)];
            // The hold is the same for each request, so the pending list, kept in arrival order,
            // is also in order of due time. SendDueReplies relies on this by looking at the front
            // alone.
            reply.due = Now() + fOptions.hold;
            c.pending.push_back(reply);
        } else {
            Pass("client.message-kind");
            // The protected-font message has two forms under one id, and its first key tells them
            // apart. Other one-way ids are held to the form with the single font-names key.
            const bool warning = !keys.empty() && keys.front() == kXTUIPropertyFontNamesText;
            if (h.id == kXTUIMessageProtectedFontOverride && !warning)
                CheckKeys(keys, {kXTUIPropertyFontNameText, kXTUIPropertyFontURLText}, "message 4");
            else CheckKeys(keys, {kXTUIPropertyFontNamesText}, "the guarded-fonts warning");
        }
    }

    // Accepts a leading part of the order, so trailing keys may be missing but none may be
    // skipped. For the order A, B, C the lists "A" and "A, B" pass, as does an empty one, while
    // "A, C" fails at its second key.
    void CheckKeys(const std::vector<std::string>& keys, const std::vector<const char*>& order,
                   const std::string& what) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i >= order.size() || keys[i] != order[i]) {
                std::string expected;
                for (const char* key : order) {
                    if (!expected.empty()) expected += ", ";
                    expected += key;
                }
                std::string got;
                for (const std::string& key : keys) {
                    if (!got.empty()) got += ", ";
                    got += key;
                }
                std::string failure = "docs 9.2: ";
                failure.append(what).append(" holds a prefix of ").append(expected);
                failure.append(", in this order; came back: ").append(got);
                Fail("client.keys", failure);
                return;
            }
        }
        Pass("client.keys");
    }

    // Checks the kinds of the entries that are present; a missing one is accepted here. It also
    // fills candidates with the URL texts, which SendReply later uses as the fonts to grant.
    void CheckConfirmationTypes(const __ZelDictionary* body, std::vector<std::string>* candidates) {
        auto entry = [&](const char* key) {
            return ZelDictionaryGetValue(body, ZelStringGetConstant(key));
        };
        auto expect = [&](const char* key, ZelTypeID type, const char* kind) {
            const void* value = entry(key);
            if (value && ZelGetTypeID(value) != type) {
                Fail("client.types", std::string("docs 9.3: ") + key + " is " + kind +
                                         "; came back: " + KindName(value));
                return false;
            }
            return true;
        };
        // Every entry is checked, so that each wrong kind is reported, not only the first.
        const bool requestOk =
            expect(kXTUIPropertyRequestDictionaryText, ZelDictionaryGetTypeID(), "a dictionary");
        const bool candidatesOk =
            expect(kXTUIPropertyCandidateFontURLsText, ZelArrayGetTypeID(), "an array");
        const bool bundleOk = expect(kXTUIPropertyBundleURLText, ZelURLGetTypeID(), "a URL");
        const bool nameOk =
            expect(kXTUIPropertyApplicationNameText, ZelStringGetTypeID(), "a string");
        bool ok = requestOk && candidatesOk && bundleOk && nameOk;
        // The type is tested again because expect reports a wrong kind without stopping the
        // method, and a value that is not an array must not be read as one.
        if (auto list = static_cast<const __ZelArray*>(entry(kXTUIPropertyCandidateFontURLsText));
            list && ZelGetTypeID(list) == ZelArrayGetTypeID()) {
            for (ZelIndex i = 0; i < ZelArrayGetCount(list); ++i) {
                const void* url = ZelArrayGetValueAtIndex(list, i);
                if (!url || ZelGetTypeID(url) != ZelURLGetTypeID()) {
                    Fail("client.types", "docs 9.3: the candidates are URLs; came back: member " +
                                             std::to_string(i) + " is " + KindName(url));
                    ok = false;
                    // Stops at the first member that is not a URL. The candidates gathered before
                    // it stay in the list and can still be granted in the reply.
                    break;
                }
                candidates->push_back(XTUIAbsoluteURLText(url));
            }
        }
        if (auto bundle = entry(kXTUIPropertyBundleURLText);
            bundle && ZelGetTypeID(bundle) == ZelURLGetTypeID() &&
            XTUIAbsoluteURLText(bundle).rfind("file:", 0) != 0) {
            Fail("client.types",
                 "docs 9.3: the bundle URL is the file URL of the executable; "
                 "came back: " +
                     XTUIAbsoluteURLText(bundle));
            ok = false;
        }
        if (ok) Pass("client.types");
    }

    // Sends in arrival order on each connection, several in one call if several are due.
    void SendDueReplies(double now) {
        for (auto& c : fConnections) {
            if (c->done) continue;
            while (!c->pending.empty() && c->pending.front().due <= now) {
                PendingReply p = c->pending.front();
                c->pending.erase(c->pending.begin());
                if (p.shape == "none") {
                    // Put back at the front, the entry also blocks later requests on this
                    // connection. It has to stay in the list, since Read and Conclude look for the
                    // shape "none" there.
                    c->pending.insert(c->pending.begin(), p);  // held until the client goes
                    c->pending.front().due = 1e300;
                    break;
                }
                // The connection is still open after the full hold, so the client did wait. This
                // is recorded before sending, as the outcome does not depend on what the reply
                // holds.
                if (p.confirmation && p.shape != "close") Pass("client.waits-for-reply");
                if (!SendReply(*c, p)) break;
            }
        }
    }

    // False when the connection was closed for the shape.
    bool SendReply(Connection& c, const PendingReply& p) {
        const std::string& shape = p.shape;
        std::vector<std::string> fonts = p.candidates;
        if (shape == "close") {
            Finish(c);
            return false;
        }
        std::string body;
        // Copies the number's four bytes in the host's byte order. The bodies below are put
        // together from these by hand where ReplyBody cannot produce the damage wanted.
        auto int32 = [](int32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
        if (shape == "yes" || shape == "wrong-sequence" || shape == "wrong-id" ||
            shape == "bad-magic")
            body = ReplyBody(true, fonts, false);
        else if (shape == "some") {
            // Rounds down: of five candidates two are granted, and of a single one none, which
            // gives a yes with an empty list.
            fonts.resize(fonts.size() / 2);
            body = ReplyBody(true, fonts, false);
        } else if (shape == "no") body = ReplyBody(false, {}, false);
        else if (shape == "suppress") body = ReplyBody(false, {}, true);
        else if (shape == "not-offered") {
            fonts.push_back("file:///usr/share/fonts/xtui-check/NeverOffered.otf");
            body = ReplyBody(true, fonts, false);
        } else if (shape == "number-result") {
            // Result -1 as a 32-bit number: "non-zero means yes".
            body = ReplyBody(true, fonts, false);
            // Swaps the 9 bytes of the true value for 16 bytes holding a number, so the body grows
            // by 7. If the pattern is not found, the plain yes goes out unchanged.
            std::string yes = int32(259) + int32(1) + std::string(1, '\1');
            std::string number = int32(22) + int32(9) + int32(4) + int32(-1);
            size_t at = body.find(yes);
            if (at != std::string::npos) body.replace(at, yes.size(), number);
        } else if (shape == "non-url") {
            // A yes whose list holds a string where a URL belongs.
            body = int32(16) + int32(2) + int32(7) + int32(18) + "XTUIPropertyResult" + int32(259) +
                   int32(1) + std::string(1, '\1') + int32(7) + int32(29) +
                   "XTUIPropertyCandidateFontURLs" + int32(17) + int32(1) + int32(7) + int32(3) +
                   "abc";
        } else if (shape == "cut") {
            body = ReplyBody(true, fonts, false);
            // The header is filled in afterwards from the shortened body. The frame is therefore
            // complete and the fault lies inside the body, where the client's decoder has to find
            // it.
            body.resize(body.size() > 5 ? body.size() - 5 : 0);
        } else if (shape == "trailing") {
            body = ReplyBody(true, fonts, false) + int32(0);
        } else if (shape == "not-dictionary") {
            body = int32(7) + int32(3) + "yes";
        } else if (shape == "empty-body") {
            body.clear();
        }
        // Header faults are made here, on top of a normal yes body, so that for "wrong-id",
        // "wrong-sequence" and "bad-magic" the header is the one thing wrong.
        RawHeader header;
        header.kind = kKindReply;
        header.id = shape == "wrong-id" ? p.id + 1 : p.id;
        header.sequence = shape == "wrong-sequence" ? p.sequence + 1 : p.sequence;
        header.bodyLength = static_cast<uint32_t>(body.size());
        if (shape == "bad-magic") std::memcpy(header.magic, "ZELQ", 4);
        c.stream.WriteAll(EncodeHeader(header) + body, 5);
        return true;
    }

    // Closes the streams without setting done, because Conclude uses that flag to tell which
    // clients were still connected when the run ended. The lock is let go last, after the socket
    // and its directory are gone.
    void Cleanup() {
        for (auto& c : fConnections) c->stream.Close();
        fListener.Reset();
        // Passing an error code keeps remove_all from throwing on a file system error, so a
        // leftover directory does not cost the report.
        std::error_code ignored;
        if (!fRuntime.empty()) std::filesystem::remove_all(fRuntime, ignored);
        fLock.Reset();
    }

    // Settles the cases that need the whole run, then writes the report in the order of kCases.
    void Conclude() {
        if (!fFrames)
            Fail("client.sent",
                 "docs 3, 5: the program sends its requests to the agent of "
                 "XDG_RUNTIME_DIR; came back: no request");
        // A program still waiting for a reply that is never to come (shape none) does what the
        // docs ask: it waits. Only a program that waits for nothing fails here.
        bool heldForever = false;
        for (const auto& c : fConnections)
            for (const PendingReply& p : c->pending)
                if (!c->done && p.shape == "none") heldForever = true;
        // The time-out is tested before the signal: a stopped program was killed by the kit, and
        // its status would otherwise read as a crash.
        if (fTimedOut && heldForever) Pass("client.waits-for-reply");
        else if (fTimedOut)
            Fail("client.survives",
                 "the program ends; came back: still running after " + Seconds(fOptions.timeout));
        else if (WIFSIGNALED(fStatus))
            Fail("client.survives", std::string("docs 6: neither side ever crashes; came back: "
                                                "killed by signal ") +
                                        strsignal(WTERMSIG(fStatus)));
        else Pass("client.survives");
        if (fOptions.expectExit && !fTimedOut) {
            // A program ended by a signal has no exit status and counts as -1 here.
            int got = WIFEXITED(fStatus) ? WEXITSTATUS(fStatus) : -1;
            if (got != *fOptions.expectExit)
                Fail("client.exit", "exit status " + std::to_string(*fOptions.expectExit) +
                                        "; came back: " + std::to_string(got));
            else Pass("client.exit");
        }
        for (const auto& [name, section] : kCases) {
            // A case that nothing touched is left out of the report, neither passed nor failed. A
            // program that sends no two-way request, for example, gets no line for the reply mode.
            if (!fExercised.count(name)) continue;
            auto failure = fFailures.find(name);
            fReport.Add(name, section, failure == fFailures.end() ? "" : failure->second);
        }
    }

    ClientCheckOptions fOptions;
    Report fReport;
    std::string fRuntime;
    zel::Fd fLock, fListener;
    pid_t fChild = -1;
    int fStatus = 0;
    bool fTimedOut = false;
    // Two-way requests seen so far on all connections together; Check uses it to choose the next
    // reply shape.
    size_t fReplies = 0;
    int fFrames = 0;
    std::vector<std::unique_ptr<Connection>> fConnections;
    // Names of the cases met at least once, passed or failed. A name missing from kCases would be
    // collected but not reported.
    std::set<std::string> fExercised;
    std::map<std::string, std::string> fFailures;
};

}  // namespace

int RunClientCheck(const ClientCheckOptions& options) {
    // A client may close before its reply is written. With SIGPIPE ignored, such a write returns
    // an error instead of ending the kit.
    signal(SIGPIPE, SIG_IGN);
    return ClientCheck(options).Run();
}

}  // namespace kit
