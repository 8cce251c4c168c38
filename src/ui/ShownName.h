#pragma once

#include <QString>

// How a name from outside (a display name, a user name, a room name, a
// device label) is put on screen, so that it cannot rearrange or break the
// text around it. Message bodies are shown as written and never pass here.
namespace ShownName {

// The name on one line, acting on nothing: a line break (LF, CR, CRLF, VT,
// FF, NEL, U+2028, U+2029) shows as "␤" and any other control character as a
// visible sign ("␀"…"␟", "␡", "�" for C1), so a name cannot pass a second
// line off as another chat row and the reader sees that something is odd
// (a space would hide it). Explicit direction controls (embeddings,
// overrides, isolates, U+202A–U+202E, U+2066–U+2069) are dropped: they are
// invisible, and left in they could reach past the name.
QString plain(const QString &name);

// `plain`, isolated between FSI and PDI (U+2068, U+2069), for a name shown
// beside other text (" · @username"): a right-to-left name keeps its own
// order without reordering its neighbours.
QString isolated(const QString &name);

} // namespace ShownName
