/*
 * Sorts the messages that arrive at the agent's port: a question about activating fonts gets an
 * answer, anything else is shown as a notice and logged. A question first passes a series of
 * shortcuts (undecodable body, fixed answer, remembered answer, nobody to ask) and joins the queue
 * when none applies. fOpen holds the one question the asker is showing and fWaiting the later ones
 * in order of arrival, so AskNext has to run whenever fOpen is emptied while the service goes on.
 * Answers to questions leave through Reply, which also stores and logs them; a withdrawn question
 * is only logged.
 */
#include "AgentService.h"

#include "DisplayText.h"
#include "ZelJSONText.h"
#include "XTUIProtocol.h"

namespace {

const char* ClaimName(ClaimCheck check) {
    switch (check) {
        case ClaimCheck::Matches: return "matches";
        case ClaimCheck::Mismatch: return "mismatch";
        case ClaimCheck::NotAFileURL: return "not-a-file";
        case ClaimCheck::Unverified: return "unverified";
    }
    // Reached only by a value outside the cases above; the switch has no default.
    return "unverified";
}

// Lists the texts of the confirmed fonts by the same index test as Reply, so fontTexts must run
// parallel to fonts. With two fonts and chosen {true, false}, only the first text is logged; a
// denial logs an empty list.
std::string AnswerJSON(const Question& question, const Answer& answer) {
    std::vector<std::string> fonts;
    if (answer.allow)
        for (size_t i = 0; i < question.content.fonts.size(); ++i)
            if (i < answer.chosen.size() && answer.chosen[i]) fonts.push_back(question.content.fontTexts[i]);
    return ZelJSONObject()
        .Boolean("result", answer.allow)
        .Raw("fonts", ZelJSONTextList(fonts))
        .Boolean("suppress", answer.remember)
        .Text("by", AnswerSourceName(answer.by))
        .Take();
}

// Builds an answer nobody picked font by font: each flag equals allow, so three fonts and an allow
// give {true, true, true}.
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
    // The identity comes from the request's credentials; what the body says about the sender is
    // only a claim, compared with it in ReceiveQuestion.
    PeerIdentity sender = PeerIdentityFromCredentials(ZelMessagePortRequestGetSenderPID(request),
                                                      ZelMessagePortRequestGetSenderUID(request));
    zel::Ref<const void> decoded = DecodeMessageBody(ZelMessagePortRequestGetData(request));
    // Both conditions are needed: an activation request that wants no reply has nobody waiting for
    // an answer and is handled as a notice.
    if (ZelMessagePortRequestGetMessageID(request) == kXTUIMessageAutoActivationRequest &&
        ZelMessagePortRequestWantsReply(request))
        ReceiveQuestion(request, sender, std::move(decoded));
    else
        ReceiveNotice(request, sender, std::move(decoded));
}

void AgentService::ReceiveNotice(__ZelMessagePortRequest* request, const PeerIdentity& sender,
                                 zel::Ref<const void> decoded) {
    int32_t id = ZelMessagePortRequestGetMessageID(request);
    const __ZelDictionary* body = BodyAsDictionary(decoded);
    fNotices.Show(DescribeNotice(id, body), sender);
    MessageLogEntry entry;
    entry.sender = sender;
    entry.messageID = id;
    entry.wantsReply = ZelMessagePortRequestWantsReply(request);
    // Borrowed from decoded, which lives until this method returns, after the entry is written.
    entry.request = decoded.get();
    if (const char* problem = BodyProblem(decoded)) entry.error = problem;
    // A client that waits on something that is not a question gets an empty reply rather than
    // waiting out its timeout.
    if (entry.wantsReply) ZelMessagePortRequestReply(request, nullptr);
    if (fSettings.log) fSettings.log->Write(entry);
}

void AgentService::ReceiveQuestion(__ZelMessagePortRequest* request, const PeerIdentity& sender,
                                   zel::Ref<const void> decoded) {
    // On the heap, so that its address stays the same while it moves from the queue to fOpen; the
    // asker is handed a reference to it.
    auto question = std::make_unique<Question>();
    question->number = fNextQuestion++;
    // Retained because the answer may come long after the port's callback has returned. Withdrawn
    // also finds the question by this pointer.
    question->request = zel::Ref<__ZelMessagePortRequest>::Retain(request);
    question->peer = sender;
    question->decoded = std::move(decoded);
    const __ZelDictionary* body = BodyAsDictionary(question->decoded);
    question->content = ReadAutoActivationRequest(body);
    question->claim = CheckClaimedBundle(sender, question->content.claimedBundlePath,
                                         question->content.claimedBundleIsFile);

    std::string who = question->content.hasClaimedName
                          ? "\"" + SafeForDisplay(question->content.claimedName, 80) + "\""
                          : "an unnamed application";
    std::string number = "question " + std::to_string(question->number);
    // Tested before the fixed answer, so that even a fixed allow does not allow a request that
    // could not be read.
    if (!body) {
        fConsole.Status(number + " from pid " + std::to_string(sender.pid) +
                        " does not decode: declined");
        Reply(*question, AllOrNothing(*question, false, false, AnswerSource::Undecodable));
        return;
    }
    // Tests whether an answer is set, not its value: a fixed denial takes this branch too. It also
    // wins over a remembered answer.
    if (fSettings.fixedAnswer) {
        Answer answer = AllOrNothing(*question, *fSettings.fixedAnswer, false, AnswerSource::Fixed);
        fConsole.Status(number + " from " + who + " (" + ClaimName(question->claim) + "): " +
                        (answer.allow ? "allowed " + std::to_string(question->content.fonts.size()) + " fonts"
                                      : std::string("denied")) + " (--answer)");
        Reply(*question, answer);
        return;
    }
    if (fSettings.remembered) {
        if (std::optional<bool> kept = fSettings.remembered->Find(sender.executable)) {
            fConsole.Status(number + " from " + who + ": " + (*kept ? "allowed" : "denied") +
                            " as remembered for " + SafeForDisplay(sender.executable, 1000));
            // The true flag tells the client that the answer is a remembered one; whether anything
            // is stored again depends on the answer's source, which Reply checks.
            Reply(*question, AllOrNothing(*question, *kept, true, AnswerSource::Remembered));
            return;
        }
    }
    if (!fSettings.asker) {
        fConsole.Status(number + " from " + who + ": declined, there is no way to ask here");
        Reply(*question, AllOrNothing(*question, false, false, AnswerSource::NoPrompt));
        return;
    }
    if (fOpen || !fWaiting.empty())
        fConsole.Status(number + " from " + who + " waits for the question before it");
    fWaiting.push_back(std::move(question));
    AskNext();
}

// Shows the oldest waiting question unless one is open. Calling it at any time does no harm, which
// lets callers skip the check.
void AgentService::AskNext() {
    if (fOpen || fWaiting.empty()) return;
    fOpen = std::move(fWaiting.front());
    fWaiting.pop_front();
    // fOpen is set before this call because the asker may answer before Ask returns, as
    // DialogPrompt does when zenity does not start.
    fSettings.asker->Ask(*fOpen, [this](Answer answer) {
        // Empties fOpen first, or the AskNext below would see a question still open and stop. The
        // local keeps the question alive while Reply uses it.
        std::unique_ptr<Question> done = std::move(fOpen);
        Reply(*done, answer);
        AskNext();
    });
}

void AgentService::Reply(const Question& question, const Answer& answer) {
    std::vector<zel::Ref<const __ZelURL>> confirmed;
    // A denial confirms no fonts, whatever the flags in chosen say.
    if (answer.allow)
        for (size_t i = 0; i < question.content.fonts.size(); ++i)
            if (i < answer.chosen.size() && answer.chosen[i]) confirmed.push_back(question.content.fonts[i]);
    zel::Ref<const __ZelData> reply = FlattenAutoActivationReply(answer.allow, confirmed, answer.remember);
    int32_t status = ZelMessagePortRequestReply(question.request.get(), reply.get());
    // A failed delivery is only reported: the user's decision is still remembered and logged
    // below.
    if (status != kZelMessagePortSuccess)
        fConsole.Status("question " + std::to_string(question.number) +
                        ": the client went away before the answer reached it");

    bool fromUser = IsFromUser(answer.by);
    // Stores only what a user decided just now, and only for a program that may be offered it; the
    // dialog's own check is repeated here for any asker.
    if (answer.remember && fromUser && fSettings.remembered && OffersRemember(question)) {
        std::string error;
        if (!fSettings.remembered->Remember(question.peer.executable, answer.allow, &error))
            fConsole.Status("could not remember the answer: " + error);
    }
    LogQuestion(question, AnswerJSON(question, answer));
}

void AgentService::Withdrawn(__ZelMessagePortRequest* request) {
    std::string why = "the application went away";
    if (fOpen && fOpen->request.get() == request) {
        // Keeps the question alive past Withdraw, since the asker still points to it and
        // DialogPrompt prints its number. Withdraw does not call the answer handler, so logging
        // and AskNext are done here.
        std::unique_ptr<Question> gone = std::move(fOpen);
        fSettings.asker->Withdraw(why);
        LogQuestion(*gone, "{\"withdrawn\":true}");
        AskNext();
        return;
    }
    // A waiting question has not reached the asker, so dropping it from the queue is enough. It is
    // logged before the erase destroys it, and the loop ends there because the iterator is no
    // longer valid.
    for (auto waiting = fWaiting.begin(); waiting != fWaiting.end(); ++waiting) {
        if ((*waiting)->request.get() != request) continue;
        fConsole.Status("question " + std::to_string((*waiting)->number) +
                        " withdrawn before it was shown: " + why);
        LogQuestion(**waiting, "{\"withdrawn\":true}");
        fWaiting.erase(waiting);
        return;
    }
}

void AgentService::LogQuestion(const Question& question, const std::string& answerJSON) {
    if (!fSettings.log) return;
    MessageLogEntry entry;
    entry.sender = question.peer;
    entry.messageID = kXTUIMessageAutoActivationRequest;
    // Constant, since Receive makes a question only of a request that wants a reply.
    entry.wantsReply = true;
    entry.claim = ClaimName(question.claim);
    entry.request = question.decoded.get();
    if (const char* problem = BodyProblem(question.decoded)) entry.error = problem;
    entry.answerJSON = answerJSON;
    fSettings.log->Write(entry);
}

void AgentService::Shutdown() {
    // The asker has to let go before the reset below frees the question it points to.
    if (fOpen && fSettings.asker) fSettings.asker->Withdraw("the agent is stopping");
    fOpen.reset();
    fWaiting.clear();
}
