// SPDX-License-Identifier: MIT
// The agent's work on its registered port: each request is read as it arrives; notices are shown
// at once, questions are answered at once (fixed or remembered answer) or queued and put to the
// user one at a time, in turn between programs (QuestionQueue). A question is answered through
// its request later than the port's callback, so one client waiting for the user never holds up
// another's notices.
#ifndef XTUI_AGENT_AGENT_SERVICE_H
#define XTUI_AGENT_AGENT_SERVICE_H

#include <deque>
#include <memory>
#include <optional>

#include <zel/ZelMessagePort.h>

#include "Console.h"
#include "MessageLog.h"
#include "NoticePresenter.h"
#include "Question.h"
#include "QuestionQueue.h"
#include "RememberedAnswers.h"

struct AgentServiceSettings {
    std::optional<bool> fixedAnswer;
    QuestionAsker* asker = nullptr;           // null when there is no way to ask
    RememberedAnswers* remembered = nullptr;  // null: answers are neither used nor kept
    MessageLog* log = nullptr;
};

class AgentService {
public:
    AgentService(Console& console, NoticePresenter& notices, AgentServiceSettings settings);
    ~AgentService();

    // The port's callbacks; `info` is the service.
    static void OnRequest(__ZelMessagePort* port, __ZelMessagePortRequest* request, void* info);
    static void OnWithdrawn(__ZelMessagePort* port, __ZelMessagePortRequest* request, void* info);

    // The agent stops: the open question is closed; the clients are dropped with the port.
    void Shutdown();

private:
    Console& fConsole;
    NoticePresenter& fNotices;
    AgentServiceSettings fSettings;
    uint64_t fNextQuestion = 1;
    QuestionQueue fWaiting;  // in turn between programs
    std::unique_ptr<Question> fOpen;

    void Receive(__ZelMessagePortRequest* request);
    void ReceiveQuestion(__ZelMessagePortRequest* request, const PeerIdentity& sender,
                         zel::Ref<const void> decoded, std::string damage);
    void ReceiveNotice(__ZelMessagePortRequest* request, const PeerIdentity& sender,
                       const zel::Ref<const void>& decoded, const std::string& damage);
    void Withdrawn(__ZelMessagePortRequest* request);
    bool Recall(Question& question);
    void AskNext();
    void Reply(const Question& question, const Answer& answer);
    void LogQuestion(const Question& question, const std::string& answerJSON);
};

#endif
