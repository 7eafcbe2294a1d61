// SPDX-License-Identifier: MIT
// The order in which waiting questions reach the user: in turn between programs, each program's
// own in the order they came, whatever leaves the queue early.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QuestionQueue.h"

namespace {

// Questions named by program letter and number ("a1"): the program is /usr/bin/<letter>, or a
// pid alone for an upper-case letter (an executable that could not be read).
std::unique_ptr<Question> Asked(const std::string& name) {
    auto question = std::make_unique<Question>();
    char program = name[0];
    if (program >= 'A' && program <= 'Z') question->peer.pid = static_cast<unsigned char>(program);
    else question->peer.executable = std::string("/usr/bin/") + program;
    question->number = std::stoul(name.substr(1));
    return question;
}

std::string Name(const Question& question) {
    char program = question.peer.executable.empty() ? static_cast<char>(question.peer.pid)
                                                    : question.peer.executable.back();
    return program + std::to_string(question.number);
}

TEST(QuestionQueue, ServesProgramsInTurn) {
    struct Case {
        const char* what;
        std::vector<std::string> pushed;
        std::vector<std::string> served;
    };
    const Case cases[] = {
        {"one program: in the order they came", {"a1", "a2", "a3"}, {"a1", "a2", "a3"}},
        {"a newcomer waits for one question of the program with many",
         {"a1", "a2", "a3", "a4", "b5"},
         {"a1", "b5", "a2", "a3", "a4"}},
        {"three programs take turns", {"a1", "a2", "b3", "b4", "c5"},
         {"a1", "b3", "c5", "a2", "b4"}},
        {"processes of unknown executable are programs of their own", {"A1", "A2", "B3"},
         {"A1", "B3", "A2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuestionQueue queue;
        for (const std::string& name : c.pushed) queue.Push(Asked(name));
        EXPECT_EQ(queue.size(), c.pushed.size());
        std::vector<std::string> served;
        while (std::unique_ptr<Question> next = queue.Pop()) served.push_back(Name(*next));
        EXPECT_EQ(served, c.served);
        EXPECT_TRUE(queue.empty());
    }
}

// A question that comes while others are served joins at the back of the turns.
TEST(QuestionQueue, AnArrivalBetweenTurnsWaitsForTheTurnsBeforeIt) {
    QuestionQueue queue;
    for (const char* name : {"a1", "a2", "a3"}) queue.Push(Asked(name));
    EXPECT_EQ(Name(*queue.Pop()), "a1");
    queue.Push(Asked("b4"));
    EXPECT_EQ(Name(*queue.Pop()), "a2") << "a's turn came before b arrived";
    EXPECT_EQ(Name(*queue.Pop()), "b4");
    EXPECT_EQ(Name(*queue.Pop()), "a3");
    EXPECT_EQ(queue.Pop(), nullptr);
}

}  // namespace
