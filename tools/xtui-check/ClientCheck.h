// SPDX-License-Identifier: MIT
// `xtui-check client`: a recording agent on a private runtime directory that runs a program and
// checks every frame it sends against docs/protocol.md, answering with the documented reply
// shapes, damaged ones included.
#ifndef XTUI_CHECK_CLIENT_CHECK_H
#define XTUI_CHECK_CLIENT_CHECK_H

#include <optional>
#include <string>
#include <vector>

namespace kit {

struct ClientCheckOptions {
    std::vector<std::string> program;  // the program and its arguments
    std::vector<std::string> replies;  // the shape of each reply to message 1; the last repeats
    bool json = false;
    double hold = 0.2;              // seconds a reply is held back (the client must wait)
    double timeout = 60;            // the whole run at most
    std::optional<int> expectExit;  // the program's exit status, when the caller knows it
};

// The reply shapes, for the usage text.
extern const char* const kReplyShapes;

int RunClientCheck(const ClientCheckOptions& options);
// False for a shape the kit does not know.
bool IsReplyShape(const std::string& shape);

}  // namespace kit

#endif
