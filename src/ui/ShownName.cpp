/*
 * Rewrites a name in one pass over its UTF-16 units, replacing or dropping the ones that would act
 * on the layout; surrogates match none of the tests, so emoji pass through whole.
 */
#include "ShownName.h"

namespace ShownName {

namespace {

const QChar kLineBreakSign(0x2424); // ␤ SYMBOL FOR NEWLINE

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isDirectionControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString plain(const QString &name)
{
    QString shown;
    shown.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        // Must come before the general control ranges: LF is below 0x20 and NEL lies within
        // 0x80–0x9F.
        if (isLineBreak(c)) {
            shown += kLineBreakSign;
            if (c == u'\r' && i + 1 < name.size() && name.at(i + 1) == u'\n')
                ++i; // CRLF is one break
        } else if (isDirectionControl(c)) {
            continue;
        } else if (c < 0x20) {
            // The signs follow the order of the codes, so a tab (0x09) becomes U+2409.
            shown += QChar(0x2400 + c); // Control Pictures: ␀ … ␟
        } else if (c == 0x7F) {
            shown += QChar(0x2421); // ␡
        } else if (c >= 0x80 && c <= 0x9F) {
            shown += QChar(QChar::ReplacementCharacter);
        } else {
            shown += QChar(c);
        }
    }
    return shown;
}

QString isolated(const QString &name)
{
    // `plain` has already dropped any U+2069 in the name, so nothing inside can close the isolate
    // early.
    return QChar(0x2068) + plain(name) + QChar(0x2069);
}

} // namespace ShownName
