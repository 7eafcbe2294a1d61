// SPDX-License-Identifier: MIT
// Named local message ports between processes of one user.
//
// A remote port (ZelMessagePortCreateRemote) is the client's connection to the port that another
// process registered under a name; a local port (ZelMessagePortCreateLocal) is the registering
// side, which receives requests and may answer them, later if it wishes. Both are counted objects
// of the value model (a kind of their own, which the stream codec does not know).
// docs/protocol.md gives the socket location, the checks and the framing.
#ifndef ZEL_MESSAGE_PORT_H
#define ZEL_MESSAGE_PORT_H

#include <sys/types.h>
#include <zel/ZelBase.h>

ZEL_EXTERN_C_BEGIN

typedef struct __ZelMessagePort __ZelMessagePort;
typedef struct __ZelMessagePortRequest __ZelMessagePortRequest;

// Status of ZelMessagePortSendRequest.
enum {
    kZelMessagePortSuccess = 0,
    kZelMessagePortSendTimeout = -1,
    kZelMessagePortReceiveTimeout = -2,
    kZelMessagePortIsInvalid = -3,
    kZelMessagePortTransportError = -4,
};

ZEL_EXPORT ZelTypeID ZelMessagePortGetTypeID(void);

// --- Remote end -------------------------------------------------------------------------------

// Connected to the port registered under `name` by a live process of the same user; null when
// none is, when the name is not a valid port name, or when the checks on the directory or the
// peer fail. Never blocks without bound.
ZEL_EXPORT __ZelMessagePort* ZelMessagePortCreateRemote(const __ZelAllocator* allocator,
                                                        const __ZelString* name);

// Sends `data` (may be null: an empty body) under `messageID`. Timeouts are in seconds, each one
// deadline on the monotonic clock; a send timeout of 0 hands the bytes over only if the socket
// takes them at once. With `returnData` null no reply is asked for and the call returns once the
// request is handed over. With `returnData` given, the call waits up to `receiveTimeout` for the
// reply and stores a new byte block that the caller releases (*returnData is not touched on any
// failure). A one-way request is handed over once the agent has read it, so that the agent knows
// the sender even when it exits right after the call; that wait lasts at most 1 second (and never
// past the send deadline), and the request still counts as handed over then (it is in the
// socket): an agent that reads late or never holds the caller, and any lock it holds, no longer
// than that. Writing the bytes into the socket keeps the whole send timeout. `replyMode`
// names the wait mode (may be null); it travels with the request and the thread waits in poll
// whatever it says. Requests on one port take turns.
//
// When the agent dies or hangs up during the wait the call returns at once with
// kZelMessagePortTransportError. A reply timeout, a bad reply frame (one announcing a body over
// 64 MiB among them) or a send cut short closes the connection: later sends on the port return
// kZelMessagePortIsInvalid. A body over 64 MiB is not sent (kZelMessagePortTransportError).
ZEL_EXPORT int32_t ZelMessagePortSendRequest(__ZelMessagePort* remote, int32_t messageID,
                                             const __ZelData* data, double sendTimeout,
                                             double receiveTimeout, const __ZelString* replyMode,
                                             const __ZelData** returnData);

// The pid of the process that holds the port (from its credentials), or -1.
ZEL_EXPORT pid_t ZelMessagePortGetPeerPID(const __ZelMessagePort* remote);

// --- Local end --------------------------------------------------------------------------------
//
// Dispatch, Run, Invalidate and the request calls of a local port belong to one thread, the one
// that dispatches it; callbacks run on that thread. ZelMessagePortStop may be called from any
// thread or a signal handler. Clients of another user are dropped unheard; a client that sends a
// bad frame is dropped (its waiting requests are withdrawn).

// Called for each request received; the request is lent for the call. Retain it to answer after
// the callback has returned. A request that wants a reply and is neither answered nor retained
// can no longer be answered: its client waits until its own reply timeout.
typedef void (*ZelMessagePortCallBack)(__ZelMessagePort* local, __ZelMessagePortRequest* request,
                                       void* info);
// Called when a client that waits for a reply goes away before it was answered.
typedef void (*ZelMessagePortWithdrawnCallBack)(__ZelMessagePort* local,
                                                __ZelMessagePortRequest* request, void* info);

// Why ZelMessagePortCreateLocal failed.
enum {
    kZelMessagePortRegisterOK = 0,
    kZelMessagePortRegisterNameInUse = 1,  // a live process holds the name
    kZelMessagePortRegisterBadName = 2,
    kZelMessagePortRegisterBadDirectory = 3,  // the per-user directory fails the checks
    kZelMessagePortRegisterSystemError = 4,
    kZelMessagePortRegisterBadListener = 5,  // a passed socket that does not listen at the path
};

// Registers `name`. A stale socket left by a process that died is replaced. Null on failure, with
// the reason in *error when error is not null. The name is held (an flock()ed lock file beside
// the socket) until the port is invalidated or freed.
ZEL_EXPORT __ZelMessagePort* ZelMessagePortCreateLocal(const __ZelAllocator* allocator,
                                                       const __ZelString* name,
                                                       ZelMessagePortCallBack callBack,
                                                       ZelMessagePortWithdrawnCallBack withdrawn,
                                                       void* info, int32_t* error);

// Registers `name` on a listening socket passed by a socket manager (systemd's socket activation:
// sd_listen_fds), which made it at the name's socket path. The name is held by the same lock file,
// so an agent that runs already keeps it (kZelMessagePortRegisterNameInUse). The descriptor is the
// port's from the call on, also when it fails; the socket is closed with the port but never
// removed: the manager listens on it again for the next agent.
ZEL_EXPORT __ZelMessagePort* ZelMessagePortCreateLocalWithListener(
    const __ZelAllocator* allocator, const __ZelString* name, int listener,
    ZelMessagePortCallBack callBack, ZelMessagePortWithdrawnCallBack withdrawn, void* info,
    int32_t* error);

// What one local port gives its clients at most, so that clients which hold connections, half-sent
// frames or unread replies cannot exhaust the process. ZelMessagePortGetDefaultLimits fills in the
// defaults (the numbers beside each field).
typedef struct {
    uint32_t maxConnections;         // 1024: clients at once; at the limit a newcomer takes the
                                     // place of the oldest client with no request waiting
    uint32_t maxBodyLength;          // 16 MiB: the largest request body taken; a larger one
                                     // drops the client (the wire allows 64 MiB)
    uint64_t unfinishedFrameBudget;  // 64 MiB: bytes of all requests still arriving, together;
                                     // a client whose frame would go past it is dropped
    double frameDeadline;            // 5 s: from a frame's first byte to its last
    double silentDeadline;           // 30 s: for a connection that has sent nothing at all
    uint64_t outputPauseLength;      // 1 MiB: queued reply bytes over which a client's requests
                                     // are no longer read until it takes its replies
    uint64_t outputDropLength;       // 32 MiB: queued reply bytes over which it is dropped
} ZelMessagePortLimits;

ZEL_EXPORT void ZelMessagePortGetDefaultLimits(ZelMessagePortLimits* limits);
// Sets the limits of a local port; a zero field keeps that field's default. False for a port
// that is not a valid local one. Connections already open keep working under the new limits.
ZEL_EXPORT bool ZelMessagePortSetLimits(__ZelMessagePort* local,
                                        const ZelMessagePortLimits* limits);

// For an application's own event loop: poll this descriptor for input, then call Dispatch.
ZEL_EXPORT int ZelMessagePortGetFileDescriptor(const __ZelMessagePort* local);
// Handles what is ready, waiting at most `timeout` seconds for something to happen (0: do not
// wait). Callbacks run on the calling thread.
ZEL_EXPORT void ZelMessagePortDispatch(__ZelMessagePort* local, double timeout);
// Dispatches until ZelMessagePortStop (callable from any thread or a signal handler).
ZEL_EXPORT void ZelMessagePortRun(__ZelMessagePort* local);
ZEL_EXPORT void ZelMessagePortStop(__ZelMessagePort* local);
// Closes the port: a local port stops listening and removes its socket; every client is dropped
// (without withdrawn callbacks: the agent is the one closing).
ZEL_EXPORT void ZelMessagePortInvalidate(__ZelMessagePort* port);
ZEL_EXPORT bool ZelMessagePortIsValid(const __ZelMessagePort* port);

// A received request (a counted object).
ZEL_EXPORT ZelTypeID ZelMessagePortRequestGetTypeID(void);
ZEL_EXPORT int32_t ZelMessagePortRequestGetMessageID(const __ZelMessagePortRequest* request);
// The body, borrowed (empty, never null, for a zero-byte body).
ZEL_EXPORT const __ZelData* ZelMessagePortRequestGetData(const __ZelMessagePortRequest* request);
// Who sent the request: recorded when its connection was accepted, so it is known even when the
// sender has exited since. pid, uid and gid come from the socket's credentials.
ZEL_EXPORT uid_t ZelMessagePortRequestGetSenderUID(const __ZelMessagePortRequest* request);
ZEL_EXPORT pid_t ZelMessagePortRequestGetSenderPID(const __ZelMessagePortRequest* request);
ZEL_EXPORT gid_t ZelMessagePortRequestGetSenderGID(const __ZelMessagePortRequest* request);
// The sender's start time, in clock ticks after boot (field 22 of /proc/<pid>/stat); with the pid
// it names one process, since a reused pid has a later start time. Where the kernel gives out a
// pidfd (which names the process itself) it is read when asked for, so it is 0 once the sender
// has exited; without one it is recorded at accept. 0 when it could not be read.
ZEL_EXPORT uint64_t ZelMessagePortRequestGetSenderStartTime(const __ZelMessagePortRequest* request);
// The sender's executable (the target of /proc/<pid>/exe) as a new string, or null when it could
// not be read or is not UTF-8.
ZEL_EXPORT const __ZelString* ZelMessagePortRequestCopySenderExecutable(
    const __ZelMessagePortRequest* request);
// A pidfd of the sender (borrowed: valid while the request lives), or -1 where the kernel gives
// none out.
ZEL_EXPORT int ZelMessagePortRequestGetSenderPIDFileDescriptor(
    const __ZelMessagePortRequest* request);
// True only when it can be checked, now, that the process that connected still runs and still
// runs the executable recorded then: not after it exited, exec'd another program, or left its pid
// to another process. False whenever something cannot be read. A request whose sender fails this
// is unverified.
ZEL_EXPORT bool ZelMessagePortRequestSenderIsUnchanged(const __ZelMessagePortRequest* request);
ZEL_EXPORT bool ZelMessagePortRequestWantsReply(const __ZelMessagePortRequest* request);
// The wait mode the client named, borrowed, or null.
ZEL_EXPORT const __ZelString* ZelMessagePortRequestGetReplyMode(
    const __ZelMessagePortRequest* request);
// False once the client has gone away or the request was answered.
ZEL_EXPORT bool ZelMessagePortRequestIsPending(const __ZelMessagePortRequest* request);
// Answers once (data may be null: an empty reply). Must be called on the thread that dispatches
// the port. Returns kZelMessagePortSuccess, or kZelMessagePortIsInvalid when the client is gone,
// the request wants no reply or was already answered.
ZEL_EXPORT int32_t ZelMessagePortRequestReply(__ZelMessagePortRequest* request,
                                              const __ZelData* data);

// --- Location ---------------------------------------------------------------------------------

// The socket path that `name` maps to for this user, as a new string; null for an invalid name or
// when the per-user directory cannot be had.
ZEL_EXPORT const __ZelString* ZelMessagePortCopySocketPath(const __ZelString* name);
// When the per-user directory cannot be had: the directory that fails the checks (XDG_RUNTIME_DIR
// itself, or the port directory in it or in /tmp), as a new string, so that an error can name it.
// Null when the directory passes, or is only missing.
ZEL_EXPORT const __ZelString* ZelMessagePortCopyFailedDirectory(void);

ZEL_EXTERN_C_END

#endif
