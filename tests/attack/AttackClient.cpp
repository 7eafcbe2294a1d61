// A hostile client of the agent port, one attack per command; prints what it measured as
// "name: value" lines for the scripts to check.
//
//   attack_client notices N     N one-way notices as fast as one connection takes them
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zel/ZelApplication.h>
#include <zel/ZelData.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelRef.h>

#include "ZelStreamBlock.h"
#include "ZelJSON.h"
#include "XTUIProtocol.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

zel::Ref<__ZelData> BodyFromJSON(const std::string& json) {
    std::string error;
    auto value = zel::Ref<const void>::Adopt(ZelJSONCreateValue(json, &error));
    if (!value) {
        std::fprintf(stderr, "attack_client: %s\n", error.c_str());
        std::exit(64);
    }
    return ZelStreamCreateBlock(value.get());
}

int Notices(long count) {
    auto port = zel::Ref<const __ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, kXTUIAgentPortName));
    if (!port) return 2;
    auto body = BodyFromJSON(R"({"XTUIPropertyFontNames":["Flood"]})");
    auto start = Clock::now();
    long sent = 0;
    for (; sent < count; ++sent)
        if (ZelMessagePortSendRequest(const_cast<__ZelMessagePort*>(port.get()), 7, body.get(), 10.0,
                                      0.0, nullptr, nullptr) != kZelMessagePortSuccess)
            break;
    std::printf("sent: %ld\nseconds: %.3f\n", sent, SecondsSince(start));
    return sent == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ZelApplicationLoad();
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "notices" && argc == 3) return Notices(std::strtol(argv[2], nullptr, 10));
    std::fprintf(stderr, "usage: attack_client notices N\n");
    return 64;
}
