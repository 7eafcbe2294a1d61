// SPDX-License-Identifier: MIT
// An agent for the kit's own tests: libzel's local end, answering every question "yes" with all
// its fonts, except for the one fault it is started with (--break FAULT):
//
//   none             no fault
//   foreign-url      a question of 100 fonts or more also confirms a URL it was never offered
//   ignore-other-ids a two-way request under an id other than 1 is never answered
//   keep-silent      a connection that sends nothing is never closed
//   trailing-bytes   a question of exactly 3 fonts gets four bytes after the reply's root
//
// Prints "ready" once the port is registered; stops on SIGTERM and dies with its parent.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include "XTUIAutoActivationMessage.h"
#include "XTUIProtocol.h"
#include "ZelStreamBlock.h"

namespace {

volatile sig_atomic_t gStop = 0;
void OnTerminate(int) { gStop = 1; }

std::string gFault = "none";

void OnRequest(__ZelMessagePort*, __ZelMessagePortRequest* request, void*) {
    if (!ZelMessagePortRequestWantsReply(request)) return;
    if (ZelMessagePortRequestGetMessageID(request) != kXTUIMessageAutoActivationRequest) {
        if (gFault != "ignore-other-ids") ZelMessagePortRequestReply(request, nullptr);
        return;
    }
    ZelStreamStatus status;
    zel::Ref<const void> decoded =
        ZelStreamCopyValue(ZelMessagePortRequestGetData(request), &status);
    const size_t length =
        static_cast<size_t>(ZelDataGetLength(ZelMessagePortRequestGetData(request)));
    const bool whole = !status.failure && decoded && status.consumed == length &&
                       ZelGetTypeID(decoded.get()) == ZelDictionaryGetTypeID();
    XTUIAutoActivationRequestContent content = XTUIReadAutoActivationRequest(
        whole ? static_cast<const __ZelDictionary*>(decoded.get()) : nullptr);
    std::vector<const __ZelURL*> fonts = content.candidateFontURLs;
    auto foreign = zel::Ref<const __ZelURL>::Adopt(ZelURLCreateWithString(
        kZelAllocatorDefault, ZelStringGetConstant("file:///usr/share/fonts/Foreign.otf"),
        nullptr));
    if (gFault == "foreign-url" && fonts.size() >= 100) fonts.push_back(foreign.get());
    zel::Ref<const __ZelData> reply = XTUICreateAutoActivationReply(whole, fonts, false);
    if (gFault == "trailing-bytes" && content.candidateFontURLs.size() == 3) {
        auto padded = zel::Ref<__ZelData>::Adopt(
            ZelDataCreateMutableCopy(kZelAllocatorDefault, 0, reply.get()));
        const uint8_t zero[4] = {};
        ZelDataAppendBytes(padded.get(), zero, 4);
        ZelMessagePortRequestReply(request, padded.get());
        return;
    }
    ZelMessagePortRequestReply(request, reply.get());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--break") == 0) gFault = argv[2];
    else if (argc != 1) return 64;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    ZelLogSetSink([](int32_t, const char*, void*) {}, nullptr);  // the kit's hostile cases log
    signal(SIGTERM, OnTerminate);
    int32_t error = 0;
    __ZelMessagePort* port = ZelMessagePortCreateLocal(kZelAllocatorDefault, kXTUIAgentPortName,
                                                       OnRequest, nullptr, nullptr, &error);
    if (!port) {
        std::fprintf(stderr, "broken agent: cannot register the port (%d)\n", error);
        return 1;
    }
    // The kit's suite runs its deadline cases against short deadlines (tests/kit.cmake).
    ZelMessagePortLimits limits;
    ZelMessagePortGetDefaultLimits(&limits);
    limits.frameDeadline = 0.5;
    limits.silentDeadline = gFault == "keep-silent" ? 3600 : 1;
    ZelMessagePortSetLimits(port, &limits);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!gStop) ZelMessagePortDispatch(port, 0.1);
    ZelMessagePortInvalidate(port);
    ZelRelease(port);
    return 0;
}
