// SPDX-License-Identifier: MIT
// The groups of the benchmark executable, registered before the run.
#ifndef XTUI_BENCH_BENCH_MAIN_H
#define XTUI_BENCH_BENCH_MAIN_H

#include <string>

void RegisterCodecBenchmarks();
void RegisterMessageBenchmarks();
void RegisterPartsBenchmarks();
void RegisterScaleBenchmarks();

// Points the desktop-entry lookup at a data directory of the benchmark's own holding `count`
// entries (made on first use), one of which names this executable. Copies of one count (`copy`
// 1, 2, ...) are alike in all but their path, so that the lookup has no answer kept for them.
void UseBenchDesktopEntries(int count, int copy = 0);

// The message bodies of the round trips: xtui's encoding of the "request" and "catalogue" data
// sets (the bytes the port, the socketpair and the bus all carry), and the agent's reply.
struct MessageBodies {
    std::string request;
    std::string catalogue;
    std::string reply;
};
const MessageBodies& TheMessageBodies();

#ifdef XTUI_BENCH_HAVE_DBUS
// Adds the D-Bus rows to the round-trip groups.
void RegisterDBusBenchmarks(const std::string& requestGroup, const std::string& catalogueGroup);
// The D-Bus row of the request carried as typed values (a{sv}, as, two strings; a{sv} answer).
// The group of a notice with its receiver running, xtui's row and the typed D-Bus one.
inline constexpr const char* kNoticeGroup = "notice";
inline constexpr const char* kNoticeRow = "xtui notice (XTUIConfirmAllowOverrideOfProtectedFont)";
inline constexpr const char* kTypedDBusNoticeRow = "D-Bus, sd-bus, typed one-way (ss, no reply)";
inline constexpr const char* kTypedDBusRow = "D-Bus, sd-bus, typed (a{sv}, as → a{sv})";
#endif

#endif
