// SPDX-License-Identifier: MIT
// Whether the session has a desktop to show a dialog or a notification on.
#ifndef XTUI_AGENT_DISPLAY_PRESENCE_H
#define XTUI_AGENT_DISPLAY_PRESENCE_H

// True when DISPLAY or WAYLAND_DISPLAY names a display that is there: a Wayland socket that
// exists, a local X display whose socket exists, or an X display over the network (taken on
// trust). The helpers that show something on the desktop (the dialogs, notifications) need one.
// Asked again for each question: the session's display comes and goes while the agent runs.
bool HasDisplay();

#endif
