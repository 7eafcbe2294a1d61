// The stream block of one agent request: the request dictionary flattened into a growable byte
// block, which is the body of the message sent to the agent.
#ifndef XTUI_REQUEST_STREAM_H
#define XTUI_REQUEST_STREAM_H

#include <zel/ZelData.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelRef.h>

// Null only when the block cannot be made; then the request goes out with an empty body. When
// flattening fails the block is left empty and is sent all the same: the agent then receives the
// message identifier with a zero-byte body.
zel::MutableRef<__ZelData> XTUICreateRequestStream(const __ZelDictionary* request);

#endif
