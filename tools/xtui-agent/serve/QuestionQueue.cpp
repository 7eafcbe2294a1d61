// SPDX-License-Identifier: MIT
#include "QuestionQueue.h"

#include <algorithm>

// Keeps one queue per program and a separate line of program names that decides whose queue is
// served next. A name stands in fTurns exactly once while its queue in fByProgram holds something,
// and in neither when it is empty, so Push, Pop and Remove must change both together with fCount.
// With A1, A2, A3 and B1 pushed in that order, Pop gives A1, B1, A2, A3.
std::string QuestionQueue::ProgramOf(const Question& question) {
    if (!question.peer.executable.empty()) return question.peer.executable;
    return "pid " + std::to_string(question.peer.pid);
}

void QuestionQueue::Push(std::unique_ptr<Question> question) {
    std::string program = ProgramOf(*question);
    auto& waiting = fByProgram[program];
    // A program with nothing waiting takes its turn after those that have questions waiting.
    if (waiting.empty()) fTurns.push_back(program);
    waiting.push_back(std::move(question));
    ++fCount;
}

std::unique_ptr<Question> QuestionQueue::Pop() {
    if (fTurns.empty()) return nullptr;
    std::string program = std::move(fTurns.front());
    fTurns.pop_front();
    auto found = fByProgram.find(program);
    std::unique_ptr<Question> next = std::move(found->second.front());
    found->second.pop_front();
    --fCount;
    // Its next question waits for a turn of every other program that has one waiting.
    if (found->second.empty()) fByProgram.erase(found);
    else fTurns.push_back(std::move(program));
    return next;
}

// The search looks through every queue, since the request alone does not say which program's key
// the question was filed under.
std::unique_ptr<Question> QuestionQueue::Remove(const __ZelMessagePortRequest* request) {
    for (auto entry = fByProgram.begin(); entry != fByProgram.end(); ++entry) {
        auto& waiting = entry->second;
        auto found = std::find_if(waiting.begin(), waiting.end(), [&](const auto& question) {
            return question->request.get() == request;
        });
        if (found == waiting.end()) continue;
        std::unique_ptr<Question> removed = std::move(*found);
        waiting.erase(found);
        --fCount;
        if (waiting.empty()) {
            // The queue just emptied, so its name must leave the turns too; otherwise Pop would
            // look up a program that is no longer in the map. The name is erased first because
            // entry->first dies with the map entry.
            fTurns.erase(std::find(fTurns.begin(), fTurns.end(), entry->first));
            fByProgram.erase(entry);
        }
        return removed;
    }
    return nullptr;
}

void QuestionQueue::clear() {
    fByProgram.clear();
    fTurns.clear();
    fCount = 0;
}
