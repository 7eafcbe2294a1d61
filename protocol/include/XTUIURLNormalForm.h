// SPDX-License-Identifier: MIT
// The syntax-normal form of a URI (RFC 3986, section 6.2.2, and the default port of 6.2.3), by
// which both ends compare URLs that travel between them.
#ifndef XTUI_PROTOCOL_XTUI_URL_NORMAL_FORM_H
#define XTUI_PROTOCOL_XTUI_URL_NORMAL_FORM_H

#include <string>

// `text` made normal: scheme and host in lower case, percent-encodings in upper case and those of
// unreserved characters decoded, the dot segments of the path removed, and the port dropped when
// it is the scheme's default (http 80, https 443, ws 80, wss 443, ftp 21). Text that does not parse
// as an absolute URI comes back unchanged, so two such texts still compare by their bytes.
std::string XTUINormalFormOfURLText(const std::string& text);

#endif
