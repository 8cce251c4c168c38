#include "ChatLinks.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QRegularExpression>

namespace {

// Punctuation that ends a sentence or closes a quote rather than the address.
bool isTrailingPunctuation(QChar c)
{
    switch (c.unicode()) {
    case u'.': case u',': case u':': case u';': case u'!': case u'?':
    case u'\'': case u')': case u']': case u'}':
    case u'\u00BB': // »
    case u'\u2026': // …
    case u'\u2019': // ’
    case u'\u201D': // ”
        return true;
    default:
        return false;
    }
}

// The address without what trails it. A closing bracket stays while the
// address holds as many opening ones (…/Mercury_(planet)). Counted once, so
// a body of brackets costs no more than its length.
qsizetype trimmedLength(QStringView candidate)
{
    qsizetype round = candidate.count(u'(') - candidate.count(u')');
    qsizetype square = candidate.count(u'[') - candidate.count(u']');
    qsizetype end = candidate.size();
    while (end > 0 && isTrailingPunctuation(candidate.at(end - 1))) {
        const QChar last = candidate.at(end - 1);
        if (last == u')' && round++ >= 0)
            break;
        if (last == u']' && square++ >= 0)
            break;
        --end;
    }
    return end;
}

} // namespace

QList<ChatLinks::Span> ChatLinks::find(const QString &body)
{
    // Most bodies hold no address: they skip the expression.
    if (!body.contains(u"http", Qt::CaseInsensitive))
        return {};
    static const QRegularExpression address(QStringLiteral(R"((?<![\p{L}\p{N}])https?://[^\s<>"]+)"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::UseUnicodePropertiesOption);
    QList<Span> spans;
    for (auto it = address.globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype length = trimmedLength(match.capturedView());
        const QUrl url(body.mid(match.capturedStart(), length));
        if (isOpenable(url))
            spans.append({match.capturedStart(), length});
    }
    return spans;
}

namespace {

// A run of text between links. The HTML parser would make CRLF two line
// breaks; plain text makes it one.
QString textRun(QStringView run)
{
    return run.toString().toHtmlEscaped().replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

QString ChatLinks::toHtml(const QString &body)
{
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap\">");
    qsizetype at = 0;
    for (const Span &span : find(body)) {
        html += textRun(QStringView(body).sliced(at, span.start - at));
        const QString href = body.mid(span.start, span.length).toHtmlEscaped();
        html += QStringLiteral("<a href=\"%1\">%1</a>").arg(href);
        at = span.start + span.length;
    }
    html += textRun(QStringView(body).sliced(at));
    html += QStringLiteral("</span>");
    return html;
}

bool ChatLinks::isOpenable(const QUrl &url)
{
    return url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty();
}

QString ChatLinks::shownAddress(const QString &href) const
{
    const QUrl url(href);
    const QString ascii = url.host(QUrl::EncodeUnicode);
    // Qt shows some IDN hosts in Unicode and others as punycode; either way
    // a host with letters outside ASCII has an "xn--" label in ASCII form.
    const bool idn = ascii.startsWith(u"xn--", Qt::CaseInsensitive) || ascii.contains(u".xn--", Qt::CaseInsensitive);
    return idn ? QString::fromLatin1(url.toEncoded()) : href;
}

bool ChatLinks::open(const QString &href) const
{
    const QUrl url(href);
    if (!isOpenable(url))
        return false;
    return QDesktopServices::openUrl(url);
}

void ChatLinks::copy(const QString &text) const
{
    QGuiApplication::clipboard()->setText(text);
}

QString ChatLinks::soleLink(const QString &body) const
{
    const QList<Span> spans = find(body);
    return spans.size() == 1 ? body.mid(spans.first().start, spans.first().length) : QString();
}
