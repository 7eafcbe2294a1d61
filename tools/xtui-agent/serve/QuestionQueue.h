// SPDX-License-Identifier: MIT
// The questions that wait for the user, served in turn between programs: each program's questions
// in the order they came, the programs one after another. So however many questions one program
// queues, another program's question waits for at most one of them (besides the one open now),
// and for one of each other program that also has questions waiting.
#ifndef XTUI_AGENT_QUESTION_QUEUE_H
#define XTUI_AGENT_QUESTION_QUEUE_H

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "Question.h"

class QuestionQueue {
public:
    // Whose turn a question takes: its verified executable, or its pid when that is unknown.
    static std::string ProgramOf(const Question& question);

    void Push(std::unique_ptr<Question> question);
    // The next question in turn; null when none waits.
    std::unique_ptr<Question> Pop();
    // Takes out the question of `request`; null when it is not waiting.
    std::unique_ptr<Question> Remove(const __ZelMessagePortRequest* request);
    bool empty() const { return fTurns.empty(); }
    size_t size() const { return fCount; }
    void clear();

private:
    std::map<std::string, std::deque<std::unique_ptr<Question>>> fByProgram;
    std::deque<std::string> fTurns;  // the programs with questions waiting, the next one first
    size_t fCount = 0;
};

#endif
