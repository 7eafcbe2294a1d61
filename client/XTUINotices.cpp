// The two one-way calls: each hands the agent one notice and returns without waiting for an
// answer.
#include <cxxabi.h>

#include <exception>

#include <zel/ZelApplication.h>
#include <zel/ZelReleaseScope.h>

#include "TZelUIAgentMessagePort.h"
#include "XTUINoticeMessages.h"
#include "XTUIProtocol.h"
#include "ZelStreamBlock.h"
#include "xtui/XTUI.h"

namespace {

// The request pipeline of a notice: `makeRequest` builds the request only once the agent's port is
// there. The request belongs to the release scope, which is closed while the agent lock is still
// held; on an exception path it is closed after the channel.
template <typename MakeRequest>
void SendNotice(int32_t messageID, MakeRequest makeRequest) {
    zel::ReleaseScope scope;
    TZelUIAgentMessagePort channel;
    if (__ZelMessagePort* port = channel.GetPort()) {
        const __ZelDictionary* request = makeRequest();
        // Sent whatever the flatten came to: after a failure the block is empty and the agent gets
        // the message identifier with a zero-byte body.
        zel::Ref<__ZelData> stream = ZelStreamCreateBlock(request);
        // Nothing comes back from a notice, so the status tells the caller nothing either.
        ZelMessagePortSendRequest(port, messageID, stream.get(), kXTUISendTimeout,
                                  kXTUINoticeReplyTimeout, nullptr, nullptr);
    }
    scope.Close();
}

}  // namespace

// An exception thrown underneath (an allocation failing in the platform, say) must not cross into
// a C caller; the scoped owners have released the channel and the stream block by the time it is
// caught. The unwinding of a cancelled thread is no such exception: swallowing it aborts the
// process, so it goes on, the owners releasing the same things on its way.
void XTUIConfirmAllowOverrideOfProtectedFont(const __ZelString* fontName, const __ZelURL* fontURL) {
    try {
        SendNotice(kXTUIMessageProtectedFontOverride,
                   [&] { return XTUIMakeProtectedFontOverrideRequest(fontName, fontURL); });
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

void XTUIWarnUserNotToModifyGuardedFonts(int32_t messageID, const __ZelArray* fontNames) {
    try {
        SendNotice(messageID, [&] { return XTUIMakeGuardedFontsWarningRequest(fontNames); });
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}
