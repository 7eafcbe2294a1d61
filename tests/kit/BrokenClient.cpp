// SPDX-License-Identifier: MIT
// A client for the kit's own tests: it sends message 1 by hand on the agent port of
// XDG_RUNTIME_DIR and waits for the reply, with the one fault it is started with:
//
//   none            no fault
//   sequence-0      numbers its first request 0
//   reply-mode      waits in a reply mode of its own
//   keys-order      puts the bundle URL before the candidates
//   trailing-body   writes four bytes after the body's root record
//   gives-up        closes the connection without waiting for the reply
//   candidate-type  offers a string among the candidate URLs
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zel/Zel.h>
#include <zel/ZelFd.h>
#include <zel/ZelRef.h>
#include <zel/ZelReleaseScope.h>

#include "XTUIAutoActivationMessage.h"
#include "XTUIProtocol.h"
#include "ZelStreamBlock.h"

namespace {

std::string Flattened(const void* value) {
    zel::Ref<__ZelData> block = ZelStreamCreateBlock(value);
    return std::string(reinterpret_cast<const char*>(ZelDataGetBytePtr(block.get())),
                       static_cast<size_t>(ZelDataGetLength(block.get())));
}

std::string Body(const std::string& fault) {
    zel::ReleaseScope scope;
    auto url = [](const char* text) {
        return zel::Ref<const __ZelURL>::Adopt(
            ZelURLCreateWithString(kZelAllocatorDefault, ZelStringGetConstant(text), nullptr));
    };
    auto a = url("file:///usr/share/fonts/broken/A.otf");
    auto bundle = url("file:///usr/bin/broken-client");
    const void* members[] = {a.get(), fault == "candidate-type"
                                          ? static_cast<const void*>(ZelStringGetConstant("B.otf"))
                                          : static_cast<const void*>(a.get())};
    auto candidates = zel::Ref<const __ZelArray>::Adopt(
        ZelArrayCreate(kZelAllocatorDefault, members, 2, &kZelTypeArrayCallBacks));
    auto request = zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, nullptr, nullptr, 0, nullptr, nullptr));
    const __ZelString* name = ZelStringGetConstant("Broken");
    if (fault == "keys-order") {
        const void* keys[] = {xtui::key::RequestDictionary, xtui::key::BundleURL,
                              xtui::key::CandidateFontURLs, xtui::key::ApplicationName};
        const void* values[] = {request.get(), bundle.get(), candidates.get(), name};
        auto body = zel::Ref<const __ZelDictionary>::Adopt(
            ZelDictionaryCreate(kZelAllocatorDefault, keys, values, 4, nullptr, nullptr));
        return Flattened(body.get());
    }
    std::string body = Flattened(
        XTUIMakeAutoActivationRequest(request.get(), candidates.get(), bundle.get(), name));
    if (fault == "trailing-body") body.append(4, '\0');
    return body;
}

std::string Header(uint8_t kind, uint16_t mode, int32_t id, uint32_t sequence, uint32_t length) {
    std::string out = "ZELP";
    out.push_back(1);
    out.push_back(static_cast<char>(kind));
    out.append(reinterpret_cast<const char*>(&mode), 2);
    out.append(reinterpret_cast<const char*>(&id), 4);
    out.append(reinterpret_cast<const char*>(&sequence), 4);
    out.append(reinterpret_cast<const char*>(&length), 4);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string fault = argc > 1 ? argv[1] : "none";
    auto path =
        zel::Ref<const __ZelString>::Adopt(ZelMessagePortCopySocketPath(kXTUIAgentPortName));
    if (!path) return 2;
    ZelIndex length = 0;
    const char* text = ZelStringGetUTF8Ptr(path.get(), &length);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text,
                std::min(static_cast<size_t>(length), sizeof address.sun_path - 1));
    zel::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;

    const std::string mode = fault == "reply-mode" ? "MyOwnMode" : kXTUIAgentReplyModeText;
    const std::string body = Body(fault);
    std::string frame = Header(2, static_cast<uint16_t>(mode.size()), 1,
                               fault == "sequence-0" ? 0 : 1, static_cast<uint32_t>(body.size())) +
                        mode + body;
    if (send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size()))
        return 3;
    if (fault == "gives-up") return 0;
    // The reply's header, then as much of its body as it announces.
    std::string reply;
    pollfd p = {fd.get(), POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
        char buffer[4096];
        ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
        uint32_t announced = 0;
        if (reply.size() >= 20) std::memcpy(&announced, reply.data() + 16, 4);
        if (reply.size() >= 20 && reply.size() >= 20 + announced) break;
    }
    return reply.size() >= 20 ? 0 : 1;
}
