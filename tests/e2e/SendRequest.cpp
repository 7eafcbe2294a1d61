// SPDX-License-Identifier: MIT
// A client of the agent port that says what it likes: sends one hand-made request (a JSON value
// in zelstream's form, flattened, or raw bytes) under any identifier, and prints the reply in the
// JSON form. The end-to-end tests use it to claim to be another application and to send bytes no
// library would.
//
//   e2e_send_request [--reply] [--hex HEX | --json JSON] ID
// Prints the reply ("reply: <json>", "reply: undecodable", or "no reply") and exits 0 when the
// request was handed over (and, with --reply, a reply came), 1 otherwise, 2 when no agent runs.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zel/ZelApplication.h>
#include <zel/ZelData.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelRef.h>

#include "XTUIProtocol.h"
#include "ZelJSON.h"
#include "ZelStreamBlock.h"

int main(int argc, char** argv) {
    bool wantReply = false;
    std::string json, hex;
    bool haveHex = false;
    int i = 1;
    for (; i < argc - 1; ++i) {
        std::string argument = argv[i];
        if (argument == "--reply") wantReply = true;
        else if (argument == "--json" && i + 1 < argc - 1) json = argv[++i];
        else if (argument == "--hex" && i + 1 < argc - 1) haveHex = true, hex = argv[++i];
        else break;
    }
    if (i != argc - 1) {
        std::fprintf(stderr, "usage: e2e_send_request [--reply] [--hex HEX | --json JSON] ID\n");
        return 64;
    }
    int32_t id = static_cast<int32_t>(std::strtol(argv[argc - 1], nullptr, 10));
    ZelApplicationLoad();

    auto body = zel::Ref<__ZelData>::Adopt(ZelDataCreateMutable(kZelAllocatorDefault, 0));
    if (haveHex) {
        std::vector<uint8_t> bytes;
        for (size_t k = 0; k + 1 < hex.size(); k += 2)
            bytes.push_back(
                static_cast<uint8_t>(std::strtoul(hex.substr(k, 2).c_str(), nullptr, 16)));
        ZelDataAppendBytes(body.get(), bytes.data(), static_cast<ZelIndex>(bytes.size()));
    } else if (!json.empty()) {
        std::string error;
        auto value = zel::Ref<const void>::Adopt(ZelJSONCreateValue(json, &error));
        if (!value) {
            std::fprintf(stderr, "e2e_send_request: %s\n", error.c_str());
            return 64;
        }
        body = ZelStreamCreateBlock(value.get());
    }

    auto port = zel::Ref<__ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, kXTUIAgentPortName));
    if (!port) {
        std::puts("no agent");
        return 2;
    }
    const __ZelData* reply = nullptr;
    int32_t status = ZelMessagePortSendRequest(
        port.get(), id, body.get(), 30.0, wantReply ? 120.0 : 0.0,
        wantReply ? kXTUIAgentReplyMode : nullptr, wantReply ? &reply : nullptr);
    if (!wantReply) return status == kZelMessagePortSuccess ? 0 : 1;
    if (!reply) {
        std::printf("no reply (status %d)\n", status);
        return 1;
    }
    auto owned = zel::Ref<const __ZelData>::Adopt(reply);
    ZelIndex length = ZelDataGetLength(reply);
    zel::Ref<const void> decoded = ZelStreamCopyValue(reply);
    if (decoded) std::printf("reply: %s\n", ZelJSONCopyText(decoded.get(), false).c_str());
    else std::printf("reply: undecodable (%ld bytes)\n", static_cast<long>(length));
    return 0;
}
