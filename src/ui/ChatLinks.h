#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The http and https addresses in a message body, and what the chat does
// with them. A body is shown as written: nothing in it is read as markup,
// and only its addresses become links. QML reaches the actions as the
// singleton `ChatLinks`.
class ChatLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Where in a body an address runs: [start, start + length).
    struct Span {
        qsizetype start = 0;
        qsizetype length = 0;
    };

    using QObject::QObject;

    // The addresses of `body` that become links, in order: "http://" or
    // "https://" (any case) not glued to a letter or digit before it, up to
    // white space, `<`, `>` or `"`, without trailing punctuation (a closing
    // bracket stays when the address opened it), and only what QUrl reads
    // as a valid address with a host.
    static QList<Span> find(const QString &body);

    // `body` as HTML for a rich-text TextEdit: each text run and each address
    // escaped on its own, the addresses as <a> links, all inside a span that
    // keeps line breaks and runs of spaces.
    static QString toHtml(const QString &body);

    // Only an http or https address with a host is ever opened.
    static bool isOpenable(const QUrl &url);

    // What the tooltip of a link says: the address as written, or its ASCII
    // form (punycode host) when the host has letters outside ASCII, so a
    // look-alike of a known host shows as what it is.
    Q_INVOKABLE QString shownAddress(const QString &href) const;

    // Opens the address in the system's browser; anything isOpenable refuses
    // is left alone. Whether it was handed on.
    Q_INVOKABLE bool open(const QString &href) const;

    // The text on the clipboard, as plain text.
    Q_INVOKABLE void copy(const QString &text) const;

    // The only address of `body`, or nothing when it has none or several
    // (the link a keyboard-opened menu offers).
    Q_INVOKABLE QString soleLink(const QString &body) const;
};
