// SPDX-License-Identifier: MIT
#include "ZelMessagePortConnection.h"

#include <sys/epoll.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ZelNonBlocking.h"

namespace zel {

namespace {

// Bytes read from one client per wake-up.
constexpr size_t kReadBudget = size_t{1024} * 1024;
// One read takes up to this much of what a client sent: a whole small frame, or several, at once.
// A body at least this long still to come is read straight into its own block.
constexpr size_t kReadChunkLength = size_t{16} * 1024;

}  // namespace

Connection::ReadOutcome Connection::ReadFrames(FrameHandler& handler, bool peerDone) {
    uint8_t chunk[kReadChunkLength];
    size_t budget = kReadBudget;
    while (budget > 0) {
        // A client that does not take its replies is not read from until it does.
        if (fReadPaused) return ReadOutcome::Again;
        size_t missing = 0;
        uint8_t* room = fAssembler.BodyRoom(&missing);
        bool direct = room && missing >= kReadChunkLength;
        uint8_t* target = direct ? room : chunk;
        size_t want = std::min(direct ? missing : kReadChunkLength, budget);
        IoResult result = ReceiveSome(fSocket.get(), target, want);
        if (result.status == IoStatus::WouldBlock) return ReadOutcome::Again;
        if (result.status != IoStatus::Done) return ReadOutcome::Closed;
        size_t got = result.count;
        budget -= got;
        if (got > 0) fSentAnything = true;
        if (fAssembler.Idle() && got > 0) fFrameStartedAt = Clock::now();

        size_t offset = 0;
        while (direct || offset < got) {
            FrameAssembler::Step step;
            if (direct) {
                step = fAssembler.BodyFilled(got);
                direct = false;
                offset = got;
            } else {
                size_t taken = 0;
                step = fAssembler.Feed(chunk + offset, got - offset, &taken);
                offset += taken;
            }
            if (step == FrameAssembler::Step::Bad) return ReadOutcome::Bad;
            if (step == FrameAssembler::Step::OverBudget) return ReadOutcome::OverBudget;
            if (step != FrameAssembler::Step::Frame) continue;
            // The next frame starts with the bytes after this one, if any came with it.
            fFrameStartedAt.reset();
            if (offset < got) fFrameStartedAt = Clock::now();
            Delivery delivery = handler.Deliver(*this, fAssembler.TakeFrame());
            if (delivery == Delivery::Bad) return ReadOutcome::Bad;
            if (delivery == Delivery::Stop) return ReadOutcome::Again;
        }
        // A short read emptied the socket. The epoll set is level-triggered, so bytes that arrive
        // later wake the next round; a read now would only fail with EAGAIN. A client that has
        // shut its end sends nothing more: the next read sees the end.
        if (got < want && !peerDone) return ReadOutcome::Again;
    }
    return ReadOutcome::Again;
}

void Connection::UpdateInterest(bool writeArmed, bool readPaused) {
    if ((fWriteArmed == writeArmed && fReadPaused == readPaused) || !fSocket) return;
    epoll_event event = {};
    // A hang-up is still heard while reading is paused.
    event.events = (readPaused ? 0u : EPOLLIN) | EPOLLRDHUP | (writeArmed ? EPOLLOUT : 0u);
    event.data.u64 = fId;
    epoll_ctl(fEpoll, EPOLL_CTL_MOD, fSocket.get(), &event);
    fWriteArmed = writeArmed;
    fReadPaused = readPaused;
}

void Connection::SetWriteInterest(bool armed) { UpdateInterest(armed, fReadPaused); }

void Connection::QueueChanged() {
    UpdateInterest(fWriteArmed, fOutgoingBytes > fOutputLimits.pauseLength);
    // A long queue that has drained gives its memory back.
    if (fOutgoing.empty()) std::deque<Outgoing>().swap(fOutgoing);
}

size_t Connection::Outgoing::Length() const {
    size_t keptLength = kept ? static_cast<size_t>(ZelDataGetLength(kept.get())) - keptOffset : 0;
    return copied.size() + keptLength;
}

bool Connection::Flush() {
    while (!fOutgoing.empty()) {
        Outgoing& frame = fOutgoing.front();
        iovec iovStorage[2] = {
            {frame.copied.data(), frame.copied.size()},
            {frame.kept
                 ? const_cast<uint8_t*>(ZelDataGetBytePtr(frame.kept.get())) + frame.keptOffset
                 : nullptr,
             frame.kept ? static_cast<size_t>(ZelDataGetLength(frame.kept.get())) - frame.keptOffset
                        : 0},
        };
        iovec* iov = iovStorage;
        int count = ConsumeIovec(iov, 2, fOutgoingOffset);
        if (count > 0) {
            IoResult result = SendSome(fSocket.get(), iov, count);
            if (result.status == IoStatus::WouldBlock) {
                SetWriteInterest(true);
                return true;
            }
            if (result.status != IoStatus::Done) return false;
            fOutgoingOffset += result.count;
            fOutgoingBytes -= result.count;
        }
        if (fOutgoingOffset == frame.Length()) {
            fOutgoing.pop_front();
            fOutgoingOffset = 0;
        }
        QueueChanged();
    }
    SetWriteInterest(false);
    return true;
}

bool Connection::SendFrame(const uint8_t* header, const __ZelData* body) {
    size_t bodyLength = body ? static_cast<size_t>(ZelDataGetLength(body)) : 0;
    const uint8_t* bodyBytes = bodyLength ? ZelDataGetBytePtr(body) : nullptr;
    size_t sent = 0;
    size_t total = kZelFrameHeaderLength + bodyLength;
    bool tried = fOutgoing.empty();
    bool gone = false;
    if (tried) {
        iovec iovStorage[2] = {{const_cast<uint8_t*>(header), kZelFrameHeaderLength},
                               {const_cast<uint8_t*>(bodyBytes), bodyLength}};
        iovec* iov = iovStorage;
        int count = ConsumeIovec(iov, bodyLength ? 2 : 1, 0);
        while (count > 0) {
            IoResult result = SendSome(fSocket.get(), iov, count);
            if (result.status != IoStatus::Done) {
                gone = result.status != IoStatus::WouldBlock;
                break;
            }
            sent += result.count;
            count = ConsumeIovec(iov, count, result.count);
        }
        if (sent == total) return true;
    }
    // Queued behind earlier replies, or the rest of one the socket took only in part. A body in an
    // immutable block is kept as it is (a large reply is not copied again); one the caller may
    // still change is copied.
    Outgoing rest;
    if (sent < kZelFrameHeaderLength)
        rest.copied.assign(header + sent, header + kZelFrameHeaderLength);
    size_t bodyDone = sent > kZelFrameHeaderLength ? sent - kZelFrameHeaderLength : 0;
    if (bodyLength > bodyDone) {
        if (ZelDataGetMutableBytePtr(const_cast<__ZelData*>(body))) {
            rest.copied.insert(rest.copied.end(), bodyBytes + bodyDone, bodyBytes + bodyLength);
        } else {
            rest.kept = zel::Ref<const __ZelData>::Retain(body);
            rest.keptOffset = bodyDone;
        }
    }
    fOutgoingBytes += rest.Length();
    fOutgoing.push_back(std::move(rest));
    QueueChanged();
    if (gone || OverOutputLimit()) return false;
    if (!tried) return Flush();
    // The socket is full: the rest goes when it has room.
    SetWriteInterest(true);
    return true;
}

std::string Connection::ProgramOf(const PeerIdentity& identity) {
    if (!identity.executable.empty()) return identity.executable;
    return "pid " + std::to_string(identity.pid);
}

std::vector<__ZelMessagePortRequest*> Connection::Close() {
    fClosed = true;
    fSocket.Reset();
    fAssembler.Reset();  // its memory is free for the other clients at once
    fFrameStartedAt.reset();
    std::deque<Outgoing>().swap(fOutgoing);
    fOutgoingBytes = 0;
    std::vector<__ZelMessagePortRequest*> waiting;
    waiting.swap(fWaiting);
    return waiting;
}

bool Connection::RemoveWaiting(__ZelMessagePortRequest* request) {
    auto found = std::find(fWaiting.begin(), fWaiting.end(), request);
    if (found == fWaiting.end()) return false;
    fWaiting.erase(found);
    return true;
}

}  // namespace zel
