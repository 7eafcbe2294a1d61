// SPDX-License-Identifier: MIT
#include "AgentService.h"

#include "DisplayText.h"
#include "XTUIMessageTable.h"
#include "XTUIProtocol.h"
#include "ZelJSONText.h"

namespace {

std::string AnswerJSON(const Question& question, const Answer& answer) {
    std::vector<std::string> fonts;
    if (answer.allow)
        for (size_t i = 0; i < question.content.fonts.size(); ++i)
            if (i < answer.chosen.size() && answer.chosen[i])
                fonts.push_back(question.content.fontTexts[i]);
    return ZelJSONObject()
        .Boolean("result", answer.allow)
        .Raw("fonts", ZelJSONTextList(fonts))
        .Boolean("suppress", answer.remember)
        .Text("by", AnswerSourceName(answer.by))
        .Take();
}

// "“Name”" as claimed, or "an unnamed application".
std::string Asker(const Question& question) {
    return question.content.hasClaimedName
               ? "\"" + SafeForDisplay(question.content.claimedName, 80) + "\""
               : std::string("an unnamed application");
}

const char* ByWhom(AnswerSource by) {
    switch (by) {
        case AnswerSource::Dialog: return "by the user in the dialog";
        case AnswerSource::Terminal: return "by the user at the terminal";
        case AnswerSource::Timeout: return "no answer in time";
        case AnswerSource::Fixed: return "by the fixed answer (--answer)";
        case AnswerSource::Remembered: return "as remembered for this program";
        case AnswerSource::NoPrompt: return "there is no way to ask";
        case AnswerSource::Undecodable: return "the request does not decode";
        case AnswerSource::TerminalClosed: return "the terminal closed";
        case AnswerSource::DialogFailed:
        case AnswerSource::DialogUnavailable: break;
    }
    return "the dialog ended without an answer";
}

// The one line per question on standard error: who asked, what was answered, by whom, how many
// fonts. Under systemd it is the journal's record of every decision.
std::string AnswerLine(const Question& question, const Answer& answer, bool kept) {
    size_t count = 0;
    if (answer.allow)
        for (size_t i = 0; i < question.content.fonts.size() && i < answer.chosen.size(); ++i)
            count += answer.chosen[i];
    bool decided = IsFromUser(answer.by) || answer.by == AnswerSource::Fixed ||
                   answer.by == AnswerSource::Remembered;
    // A log line: English, with the plural spelled out rather than through the catalogue.
    size_t total = question.content.fonts.size();
    std::string what = answer.allow ? "allowed " + std::to_string(count) + " of " +
                                          std::to_string(total) + (total == 1 ? " font" : " fonts")
                       : decided ? std::string("denied")
                                 : std::string("declined");
    std::string program = question.peer.executable.empty()
                              ? std::string("program unknown")
                              : SafeForDisplay(question.peer.executable, 1000);
    return "question " + std::to_string(question.number) + " from " + Asker(question) + " (pid " +
           std::to_string(question.peer.pid) + ", " + program + ", " + ClaimName(question.claim) +
           "): " + what + ", " + ByWhom(answer.by) + (kept ? "; kept for this program" : "");
}

Answer AllOrNothing(const Question& question, bool allow, bool remember, AnswerSource by) {
    Answer answer;
    answer.allow = allow;
    answer.chosen.assign(question.content.fonts.size(), allow);
    answer.remember = remember;
    answer.by = by;
    return answer;
}

}  // namespace

AgentService::AgentService(Console& console, NoticePresenter& notices,
                           AgentServiceSettings settings)
    : fConsole(console), fNotices(notices), fSettings(settings) {}

AgentService::~AgentService() { Shutdown(); }

// What the agent prints while it handles a client's message counts against that client's rate.
void AgentService::OnRequest(__ZelMessagePort*, __ZelMessagePortRequest* request, void* info) {
    auto* service = static_cast<AgentService*>(info);
    Console::ClientScope scope(service->fConsole, ZelMessagePortRequestGetSenderPID(request));
    service->Receive(request);
}

void AgentService::OnWithdrawn(__ZelMessagePort*, __ZelMessagePortRequest* request, void* info) {
    auto* service = static_cast<AgentService*>(info);
    Console::ClientScope scope(service->fConsole, ZelMessagePortRequestGetSenderPID(request));
    service->Withdrawn(request);
}

void AgentService::Receive(__ZelMessagePortRequest* request) {
    PeerIdentity sender = PeerIdentityOfRequest(request);
    std::string damage;
    zel::Ref<const void> decoded =
        DecodeMessageBody(ZelMessagePortRequestGetData(request), &damage);
    if (XTUIKindOfMessage(ZelMessagePortRequestGetMessageID(request),
                          ZelMessagePortRequestWantsReply(request),
                          BodyAsDictionary(decoded)) == XTUIMessageKind::AutoActivationRequest)
        ReceiveQuestion(request, sender, std::move(decoded), std::move(damage));
    else ReceiveNotice(request, sender, decoded, damage);
}

void AgentService::ReceiveNotice(__ZelMessagePortRequest* request, const PeerIdentity& sender,
                                 const zel::Ref<const void>& decoded, const std::string& damage) {
    int32_t id = ZelMessagePortRequestGetMessageID(request);
    const __ZelDictionary* body = BodyAsDictionary(decoded);
    fNotices.Show(DescribeNotice(id, body), sender);
    MessageLogEntry entry;
    entry.sender = sender;
    entry.messageID = id;
    entry.wantsReply = ZelMessagePortRequestWantsReply(request);
    entry.request = decoded.get();
    entry.error = BodyProblem(decoded, damage);
    // A client that waits on something that is not a question gets an empty reply rather than
    // waiting out its timeout.
    if (entry.wantsReply) ZelMessagePortRequestReply(request, nullptr);
    if (fSettings.log) fSettings.log->Write(entry);
}

void AgentService::ReceiveQuestion(__ZelMessagePortRequest* request, const PeerIdentity& sender,
                                   zel::Ref<const void> decoded, std::string damage) {
    auto question = std::make_unique<Question>();
    question->number = fNextQuestion++;
    question->request = zel::Ref<__ZelMessagePortRequest>::Retain(request);
    question->peer = sender;
    question->decoded = std::move(decoded);
    question->damage = std::move(damage);
    const __ZelDictionary* body = BodyAsDictionary(question->decoded);
    question->content = ReadAutoActivationRequest(body);
    question->claim = CheckClaimedBundle(sender, question->content.claimedBundlePath,
                                         question->content.claimedBundleIsFile);
    // The sender is known as the program that connected. One that has exec'd another program
    // since, or whose pid another process has taken, cannot be told from an impostor: it is
    // unverified, so it gets no remembered answer and cannot have one kept.
    if (question->claim != ClaimCheck::Unverified &&
        !ZelMessagePortRequestSenderIsUnchanged(request)) {
        question->claim = ClaimCheck::Unverified;
        fConsole.Status(
            "question " + std::to_string(question->number) + ": pid " + std::to_string(sender.pid) +
            " no longer runs the program that connected, or cannot be checked: unverified");
    }

    // A request read only in part is no question to put to anyone: what was cut off could have
    // changed what is asked, and a fixed or remembered "allow" would confirm a part of it. The
    // damage goes into its log line.
    if (!body || !question->damage.empty()) {
        Reply(*question, AllOrNothing(*question, false, false, AnswerSource::Undecodable));
        return;
    }
    if (fSettings.fixedAnswer) {
        Reply(*question,
              AllOrNothing(*question, *fSettings.fixedAnswer, false, AnswerSource::Fixed));
        return;
    }
    if (fSettings.remembered && question->claim != ClaimCheck::Unverified &&
        Recall(*question)) {
        return;
    }
    if (!fSettings.asker) {
        Reply(*question, AllOrNothing(*question, false, false, AnswerSource::NoPrompt));
        return;
    }
    if (fOpen || !fWaiting.empty())
        fConsole.Status("question " + std::to_string(question->number) + " from " +
                        Asker(*question) + " waits for the question before it");
    fWaiting.Push(std::move(question));
    AskNext();
}

// A remembered deny answers for every font; a remembered allow answers only when each font has a
// kept decision, else the question is asked with those decisions pre-set. True when answered.
bool AgentService::Recall(Question& question) {
    const std::string& program = question.peer.executable;
    std::optional<bool> kept = fSettings.remembered->Find(program);
    if (!kept) return false;
    // A deny, or an allow kept before answers were kept per font: for every font, as chosen.
    if (!*kept || !fSettings.remembered->KeptByFont(program)) {
        Reply(question, AllOrNothing(question, *kept, true, AnswerSource::Remembered));
        return true;
    }
    std::map<std::string, bool> fonts = fSettings.remembered->FontsOf(program);
    bool covered = true;
    for (const std::string& font : question.content.fontTexts) {
        auto found = fonts.find(font);
        question.recalled.push_back(found == fonts.end() ? std::optional<bool>()
                                                         : std::optional<bool>(found->second));
        covered = covered && found != fonts.end();
    }
    if (!covered) return false;
    Answer answer = AllOrNothing(question, true, true, AnswerSource::Remembered);
    for (size_t i = 0; i < answer.chosen.size(); ++i) answer.chosen[i] = *question.recalled[i];
    Reply(question, answer);
    return true;
}

void AgentService::AskNext() {
    if (fOpen || fWaiting.empty()) return;
    fOpen = fWaiting.Pop();
    fSettings.asker->Ask(*fOpen, [this](const Answer& answer) {
        std::unique_ptr<Question> done = std::move(fOpen);
        Reply(*done, answer);
        AskNext();
    });
}

void AgentService::Reply(const Question& question, const Answer& answer) {
    std::vector<zel::Ref<const __ZelURL>> confirmed;
    if (answer.allow)
        for (size_t i = 0; i < question.content.fonts.size(); ++i)
            if (i < answer.chosen.size() && answer.chosen[i])
                confirmed.push_back(question.content.fonts[i]);
    zel::Ref<const __ZelData> reply =
        FlattenAutoActivationReply(answer.allow, confirmed, answer.remember,
                                   answer.allow ? nullptr : DeclineReason(answer.by));
    // Only an answer that is to be kept needs the sender checked again, and before the reply
    // goes: a client that has its answer may exit at once.
    bool toKeep = answer.remember && IsFromUser(answer.by) && fSettings.remembered &&
                  OffersRemember(question);
    bool senderUnchanged =
        toKeep && ZelMessagePortRequestSenderIsUnchanged(question.request.get());
    int32_t status = ZelMessagePortRequestReply(question.request.get(), reply.get());
    if (status != kZelMessagePortSuccess)
        fConsole.Status("question " + std::to_string(question.number) +
                        ": the client went away before the answer reached it");

    bool kept = false;
    if (toKeep && senderUnchanged) {
        std::string error;
        // What was checked and what was not, font by font: the answer as it was given.
        std::map<std::string, bool> fonts;
        if (answer.allow)
            for (size_t i = 0; i < question.content.fontTexts.size() && i < answer.chosen.size(); ++i)
                fonts[question.content.fontTexts[i]] = answer.chosen[i];
        kept = fSettings.remembered->Remember(question.peer.executable, answer.allow, &error,
                                              fonts);
        if (!kept) fConsole.Status("could not remember the answer: " + error);
    }
    fConsole.Status(AnswerLine(question, answer, kept));
    LogQuestion(question, AnswerJSON(question, answer));
}

void AgentService::Withdrawn(__ZelMessagePortRequest* request) {
    std::string why = "the application went away";
    if (fOpen && fOpen->request.get() == request) {
        std::unique_ptr<Question> gone = std::move(fOpen);
        fSettings.asker->Withdraw(why);
        LogQuestion(*gone, "{\"withdrawn\":true}");
        AskNext();
        return;
    }
    if (std::unique_ptr<Question> waiting = fWaiting.Remove(request)) {
        fConsole.Status("question " + std::to_string(waiting->number) +
                        " withdrawn before it was shown: " + why);
        LogQuestion(*waiting, "{\"withdrawn\":true}");
    }
}

void AgentService::LogQuestion(const Question& question, const std::string& answerJSON) {
    if (!fSettings.log) return;
    MessageLogEntry entry;
    entry.sender = question.peer;
    entry.messageID = kXTUIMessageAutoActivationRequest;
    entry.wantsReply = true;
    entry.claim = ClaimName(question.claim);
    entry.request = question.decoded.get();
    entry.error = BodyProblem(question.decoded, question.damage);
    entry.answerJSON = answerJSON;
    fSettings.log->Write(entry);
}

void AgentService::Shutdown() {
    if (fOpen && fSettings.asker) fSettings.asker->Withdraw("the agent is stopping");
    fOpen.reset();
    fWaiting.clear();
}
