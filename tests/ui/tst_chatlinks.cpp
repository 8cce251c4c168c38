/*
 * Runs ChatLinks through tables of bodies and addresses and compares its answers exactly. Expected
 * HTML is put together by two small helpers, so a row spells out just the escaping and where a
 * link begins and ends. For opening, handlers installed once for the whole run send URLs to a
 * shared catcher, which is emptied before each row. The remaining tests cover the address as
 * displayed, the single link of a body, and copying to the clipboard.
 */
#include "ui/ChatLinks.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QtTest>

namespace {

// Joined with + rather than arg(), so percent signs in a body can't be taken for place markers.
QString shown(const QString &html)
{
    return QStringLiteral("<span style=\"white-space: pre-wrap\">") + html + QStringLiteral("</span>");
}

// Takes the address already HTML-escaped, since it goes into both the attribute and the text. One
// arg() call fills both markers and doesn't rescan what it inserted, so an address holding %1 or
// %20 comes through whole.
QString link(const QString &escaped)
{
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped);
}

// Takes every URL the desktop services are asked to open, so nothing reaches
// a real browser or file manager.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Must stay a slot taking one QUrl: QDesktopServices finds it by the name "take" given in
    // initTestCase().
    void take(const QUrl &url) { opened.append(url); }
};

// Holds the refused schemes too: if open() let one through, it would land in the catcher and fail
// the comparison instead of starting a program. A row with a new scheme needs that scheme here.
const QStringList kCaughtSchemes{"http", "https", "file", "javascript", "ftp", "mailto", "data"};

} // namespace

// Message bodies as HTML: only http and https addresses become links, and
// nothing else of the body is ever read as markup.
class TestChatLinks : public QObject {
    Q_OBJECT

    UrlCatcher m_catcher;

private slots:
    void initTestCase()
    {
        for (const QString &scheme : kCaughtSchemes)
            QDesktopServices::setUrlHandler(scheme, &m_catcher, "take");
    }
    // The handlers are global to the process and point at m_catcher, so they are removed while it
    // still exists.
    void cleanupTestCase()
    {
        for (const QString &scheme : kCaughtSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    // QtTest calls this before every data row as well, so a URL opened by one row can't show up in
    // the next row's list.
    void init() { m_catcher.opened.clear(); }

    void toHtml_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("html");
        QTest::newRow("plain") << "привіт" << shown("привіт");
        QTest::newRow("empty") << "" << shown("");
        QTest::newRow("a link's markup")
            << R"(<a href="https://evil.example/">клік</a>)"
            << shown("&lt;a href=&quot;" + link("https://evil.example/") + "&quot;&gt;клік&lt;/a&gt;");
        QTest::newRow("an image's markup")
            << R"(<img src="https://example.invalid/x.png"><b>bold</b>)"
            << shown("&lt;img src=&quot;" + link("https://example.invalid/x.png")
                     + "&quot;&gt;&lt;b&gt;bold&lt;/b&gt;");
        // Text that already looks escaped is escaped again: &amp; becomes &amp;amp;, so the reader
        // sees what was typed. Apostrophes stay as they are.
        QTest::newRow("markup, ampersand, quotes")
            << R"(<b>жирний</b> & "лапки" 'апостроф' &amp;)"
            << shown("&lt;b&gt;жирний&lt;/b&gt; &amp; &quot;лапки&quot; 'апостроф' &amp;amp;");
        // The address stops at the double quote, so the quote can't close href and turn the rest
        // into an attribute.
        QTest::newRow("attribute broken out of")
            << R"(https://x.example/"onmouseover="alert(1))"
            << shown(link("https://x.example/") + "&quot;onmouseover=&quot;alert(1)");
        QTest::newRow("query with ampersand, full stop after")
            << "див. https://example.com/a?b=1&c=2."
            << shown("див. " + link("https://example.com/a?b=1&amp;c=2") + ".");
        QTest::newRow("in parentheses")
            << "(https://uk.wikipedia.org/wiki/Київ)"
            << shown("(" + link("https://uk.wikipedia.org/wiki/Київ") + ")");
        QTest::newRow("own parentheses kept, comma after")
            << "https://en.wikipedia.org/wiki/Mercury_(planet), далі"
            << shown(link("https://en.wikipedia.org/wiki/Mercury_(planet)") + ", далі");
        // After the full stop, the address has two closing parentheses for one opening: the inner
        // one belongs to it, the outer one to the sentence.
        QTest::newRow("own parentheses inside parentheses")
            << "(https://en.wikipedia.org/wiki/Mercury_(planet))."
            << shown("(" + link("https://en.wikipedia.org/wiki/Mercury_(planet)") + ").");
        QTest::newRow("own square brackets kept")
            << "[https://example.com/a[1]]" << shown("[" + link("https://example.com/a[1]") + "]");
        // Trimmed in one pass: a body of brackets takes no longer than its length.
        QTest::newRow("many closing brackets")
            << "https://example.com/" + QString(200000, u')')
            << shown(link("https://example.com/") + QString(200000, u')'));
        QTest::newRow("two, punctuated")
            << "http://a.example/x, https://b.example/y; https://c.example:8443/?q=1!"
            << shown(link("http://a.example/x") + ", " + link("https://b.example/y") + "; "
                     + link("https://c.example:8443/?q=1") + "!");
        QTest::newRow("quoted") << "«https://example.com/шлях» 'https://example.com/'"
                                << shown("«" + link("https://example.com/шлях") + "» '" + link("https://example.com/")
                                         + "'");
        // The scheme is matched in any case, but the address keeps its capitals.
        QTest::newRow("scheme in capitals") << "HTTPS://EXAMPLE.COM/" << shown(link("HTTPS://EXAMPLE.COM/"));
        QTest::newRow("percent signs") << "https://example.com/%1%20%2" << shown(link("https://example.com/%1%20%2"));
        QTest::newRow("javascript") << "javascript:alert(document.cookie)"
                                    << shown("javascript:alert(document.cookie)");
        QTest::newRow("file") << "file:///etc/passwd" << shown("file:///etc/passwd");
        QTest::newRow("other schemes") << "ftp://example.com/ mailto:a@example.com data:text/html,<b>x</b>"
                                       << shown("ftp://example.com/ mailto:a@example.com data:text/html,&lt;b&gt;x&lt;/b&gt;");
        // A scheme right after a letter, Latin or Cyrillic, doesn't start a link.
        QTest::newRow("glued to a word") << "xhttps://example.com/ щоhttp://example.com/"
                                         << shown("xhttps://example.com/ щоhttp://example.com/");
        QTest::newRow("no host") << "https:// https://. http:///x" << shown("https:// https://. http:///x");
        QTest::newRow("IDN hosts as written")
            << "https://аррӏе.com/ і https://приклад.укр/"
            << shown(link("https://аррӏе.com/") + " і " + link("https://приклад.укр/"));
        // 20 + 3000 + 3 + 500 = 3523 characters: the link isn't shortened, and the full stop after
        // it is still left out.
        const QString longAddress = "https://example.com/" + QString(3000, u'a') + "?x=" + QString(500, u'b');
        QTest::newRow("very long") << longAddress + "." << shown(link(longAddress) + ".");
        // Only \r\n changes, to \n; double spaces, the tab and the trailing space stay.
        QTest::newRow("line breaks and spaces")
            << "рядок\n  два  пробіли\tі таб\r\nhttps://example.com/\n\nкінець "
            << shown("рядок\n  два  пробіли\tі таб\n" + link("https://example.com/") + "\n\nкінець ");
    }

    void toHtml()
    {
        QFETCH(QString, body);
        QFETCH(QString, html);
        QCOMPARE(ChatLinks::toHtml(body), html);
    }

    void openOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.com/a?b=1&c=2" << true;
        QTest::newRow("http") << "http://example.com/" << true;
        QTest::newRow("IDN") << "https://приклад.укр/шлях" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("data") << "data:text/html,<script>alert(1)</script>" << false;
        QTest::newRow("ftp") << "ftp://example.com/" << false;
        QTest::newRow("mailto") << "mailto:a@example.com" << false;
        // A web scheme alone isn't enough: the host is empty here.
        QTest::newRow("no host") << "https:///etc/passwd" << false;
        QTest::newRow("invalid") << "https://exa mple.com/" << false;
        QTest::newRow("relative") << "//example.com/" << false;
        QTest::newRow("empty") << "" << false;
    }

    // Checks the returned flag and what reached the desktop services, so a refusal that still
    // opened the address would fail.
    void openOnlyWebAddresses()
    {
        QFETCH(QString, href);
        QFETCH(bool, opened);
        ChatLinks links;
        QCOMPARE(links.open(href), opened);
        QCOMPARE(m_catcher.opened, opened ? QList<QUrl>{QUrl(href)} : QList<QUrl>{});
    }

    void shownAddress_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ASCII as written") << "https://example.com/a?b=1&c=2" << "https://example.com/a?b=1&c=2";
        QTest::newRow("Cyrillic path as written")
            << "https://uk.wikipedia.org/wiki/Київ" << "https://uk.wikipedia.org/wiki/Київ";
        // Qt would show this one in Unicode: .com is on its IDN list.
        QTest::newRow("look-alike of apple.com") << "https://аррӏе.com/" << "https://xn--80ak6aa92e.com/";
        // A host outside ASCII switches the whole address to its encoded form, path included; with
        // an ASCII host, the Cyrillic path above stays readable.
        QTest::newRow("IDN with a path")
            << "https://приклад.укр/шлях?q=1" << "https://xn--80aikifvh.xn--j1amh/%D1%88%D0%BB%D1%8F%D1%85?q=1";
        QTest::newRow("punycode as written") << "https://xn--80ak6aa92e.com/" << "https://xn--80ak6aa92e.com/";
        // Converted label by label: www and the port stay as they are.
        QTest::newRow("mixed labels") << "https://www.пример.рф:8080/" << "https://www.xn--e1afmkfd.xn--p1ai:8080/";
    }

    void shownAddress()
    {
        QFETCH(QString, href);
        QFETCH(QString, shown);
        QCOMPARE(ChatLinks().shownAddress(href), shown);
    }

    // Gives the address when a body has exactly one link, without the sentence's full stop. Two
    // links or none give an empty string.
    void soleLink()
    {
        ChatLinks links;
        QCOMPARE(links.soleLink("див. https://example.com/x."), QStringLiteral("https://example.com/x"));
        QCOMPARE(links.soleLink("https://a.example/ https://b.example/"), QString());
        QCOMPARE(links.soleLink("javascript:alert(1)"), QString());
    }

    // Markup is copied literally, and no HTML version is offered that a rich text editor could
    // paste as bold.
    void copyIsPlainText()
    {
        ChatLinks().copy(QStringLiteral("<b>текст</b> & ще"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("<b>текст</b> & ще"));
        QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasHtml());
    }
};

// The clipboard needs a GUI application, so the guiless main won't do here.
QTEST_MAIN(TestChatLinks)
#include "tst_chatlinks.moc"
