// SPDX-License-Identifier: MIT
// One process asks from many threads at once: every thread must get its answer. Prints
// "answered: K of N", "declined: D" and "seconds: S".
//
//   attack_many_threads N
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <zel/ZelApplication.h>
#include <zel/ZelArray.h>
#include <zel/ZelRef.h>

#include <xtui/XTUI.h>
#include "ZelJSON.h"

int main(int argc, char** argv) {
    long count = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (count <= 0) {
        std::fprintf(stderr, "usage: attack_many_threads N\n");
        return 64;
    }
    ZelApplicationLoad();
    std::string error;
    auto request =
        zel::Ref<const void>::Adopt(ZelJSONCreateValue("{\"Document\":\"many.odt\"}", &error));
    auto fonts = zel::Ref<const void>::Adopt(
        ZelJSONCreateValue("[{\"$url\":\"file:///fonts/Many.ttf\"}]", &error));
    if (!request || !fonts) return 64;
    std::atomic<long> answered{0}, declined{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i)
        threads.emplace_back([&] {
            const __ZelArray* confirmed = CopyConfirmedFontsForAutoActivationRequest(
                static_cast<const __ZelDictionary*>(request.get()),
                static_cast<const __ZelArray*>(fonts.get()), nullptr);
            if (confirmed && ZelArrayGetCount(confirmed) == 1) ++answered;
            else ++declined;
            if (confirmed) ZelRelease(confirmed);
        });
    for (std::thread& thread : threads) thread.join();
    std::printf("answered: %ld of %ld\ndeclined: %ld\nseconds: %.3f\n", answered.load(), count,
                declined.load(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return answered == count ? 0 : 1;
}
