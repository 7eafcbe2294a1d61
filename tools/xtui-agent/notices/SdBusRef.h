// SPDX-License-Identifier: MIT
// An owner of one sd-bus reference (a bus, a message, a slot): it drops the reference with the
// handle's own unref call when it goes, so no path, an early return or an exception among them,
// leaks a handle or drops one twice.
#ifndef XTUI_AGENT_SD_BUS_REF_H
#define XTUI_AGENT_SD_BUS_REF_H

#include <systemd/sd-bus.h>

#include <utility>

template <typename Handle, Handle* (*Unref)(Handle*)>
class SdBusRef {
public:
    SdBusRef() = default;
    ~SdBusRef() { reset(); }
    SdBusRef(SdBusRef&& other) noexcept : fHandle(std::exchange(other.fHandle, nullptr)) {}
    SdBusRef& operator=(SdBusRef&& other) noexcept {
        if (this != &other) {
            reset();
            fHandle = std::exchange(other.fHandle, nullptr);
        }
        return *this;
    }
    SdBusRef(const SdBusRef&) = delete;
    SdBusRef& operator=(const SdBusRef&) = delete;

    Handle* get() const { return fHandle; }
    explicit operator bool() const { return fHandle != nullptr; }
    // For the sd-bus calls that hand out a new reference through a pointer; drops any held one.
    Handle** out() {
        reset();
        return &fHandle;
    }
    void reset() {
        if (fHandle) Unref(fHandle);
        fHandle = nullptr;
    }

private:
    Handle* fHandle = nullptr;
};

// The bus is flushed before it is closed, so that notices already queued still go out.
using SdBus = SdBusRef<sd_bus, sd_bus_flush_close_unref>;
using SdBusMessage = SdBusRef<sd_bus_message, sd_bus_message_unref>;
using SdBusSlot = SdBusRef<sd_bus_slot, sd_bus_slot_unref>;

#endif
