// The push-to-talk key's X11 listener against a real X server (Xvfb): the
// keys come from XTEST while another client's window has the focus, so
// everything seen comes through XInput 2 raw events, not Qt's key events.
#include "OtherClient.h"

#include "platform/keys/DesktopHeldKeys.h"
#include "platform/keys/X11HeldKeys.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>

#include <X11/keysym.h>

#include <poll.h>

#include <memory>

namespace {

const QString unwatchable = QStringLiteral("Цю клавішу не вдається відстежувати. Вибери іншу.");

constexpr int keypad(Qt::Key key)
{
    return int(Qt::KeypadModifier) | int(key);
}

QList<bool> changes(const QSignalSpy &spy)
{
    QList<bool> held;
    for (const QList<QVariant> &arguments : spy)
        held.append(arguments.at(0).toBool());
    return held;
}

// Whether the listener has read everything its X connection has brought.
bool drained(const X11HeldKeys &keys)
{
    const auto *notifier = keys.findChild<QSocketNotifier *>();
    if (!notifier)
        return true;
    pollfd fd{int(notifier->socket()), POLLIN, 0};
    return poll(&fd, 1, 0) == 0;
}

} // namespace

class HeldKeysTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_other = std::make_unique<OtherClient>();
        QVERIFY(m_other->isOpen());
        QVERIFY(m_other->hasFocus());
        m_keys = std::make_unique<X11HeldKeys>();
        QVERIFY(m_keys->seesOtherWindows());
        QCOMPARE(m_keys->problem(), QString());
    }

    void cleanup()
    {
        m_keys.reset();
        m_other.reset();
    }

    // Each key a push-to-talk key is likely to be, pressed where this
    // keyboard has it: one change on press, one on release.
    void watchedKeyPressAndRelease_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<qulonglong>("keysym");
        // For keys this keyboard has no keysym of their own for: the XKB
        // name of their place.
        QTest::addColumn<QByteArray>("place");
        const auto key = [](const char *name, int qtKey, unsigned long keysym) {
            QTest::newRow(name) << qtKey << qulonglong(keysym) << QByteArray();
        };
        key("letter", Qt::Key_A, XK_a);
        key("digit", Qt::Key_7, XK_7);
        key("F1", Qt::Key_F1, XK_F1);
        key("F12", Qt::Key_F12, XK_F12);
        // xkeyboard-config gives F13-F24's places launcher keysyms, or none.
        QTest::newRow("F13 by its place") << int(Qt::Key_F13) << qulonglong(0) << QByteArray("FK13");
        QTest::newRow("F24 by its place") << int(Qt::Key_F24) << qulonglong(0) << QByteArray("FK24");
        key("backquote", Qt::Key_QuoteLeft, XK_grave);
        key("space", Qt::Key_Space, XK_space);
        key("Tab", Qt::Key_Tab, XK_Tab);
        key("Caps Lock", Qt::Key_CapsLock, XK_Caps_Lock);
        key("left Shift", Qt::Key_Shift, XK_Shift_L);
        key("right Shift", Qt::Key_Shift, XK_Shift_R);
        key("left Control", Qt::Key_Control, XK_Control_L);
        key("right Control", Qt::Key_Control, XK_Control_R);
        key("Alt", Qt::Key_Alt, XK_Alt_L);
        key("Meta is Super", Qt::Key_Meta, XK_Super_L);
        key("right Super", Qt::Key_Meta, XK_Super_R);
        key("keypad 5", keypad(Qt::Key_5), XK_KP_5);
        key("keypad Enter", keypad(Qt::Key_Enter), XK_KP_Enter);
        key("keypad Home (7)", keypad(Qt::Key_Home), XK_KP_7);
        key("keypad plus", keypad(Qt::Key_Plus), XK_KP_Add);
    }

    void watchedKeyPressAndRelease()
    {
        QFETCH(int, qtKey);
        QFETCH(qulonglong, keysym);
        QFETCH(QByteArray, place);
        const int code = place.isEmpty() ? m_other->keycode(keysym) : m_other->keycodeAt(place.constData());
        QVERIFY(code != 0);
        QSignalSpy held(m_keys.get(), &HeldKeys::heldChanged);
        m_keys->watch(qtKey);
        QCOMPARE(m_keys->problem(), QString());

        m_other->press(code);
        QTRY_COMPARE(changes(held), QList<bool>{true});
        QVERIFY(m_keys->isHeld());
        m_other->release(code);
        QTRY_COMPARE(changes(held), (QList<bool>{true, false}));
        QVERIFY(!m_keys->isHeld());
    }

    // A key that is not the watched one changes nothing: the watched key
    // pressed after it gives the first change.
    void otherKeysGiveNothing_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<qulonglong>("keysym");
        QTest::addColumn<qulonglong>("otherKeysym");
        QTest::newRow("another letter") << int(Qt::Key_A) << qulonglong(XK_a) << qulonglong(XK_b);
        QTest::newRow("keypad 5 for 5") << int(Qt::Key_5) << qulonglong(XK_5) << qulonglong(XK_KP_5);
        QTest::newRow("5 for keypad 5") << keypad(Qt::Key_5) << qulonglong(XK_KP_5) << qulonglong(XK_5);
        QTest::newRow("keypad 7 for Home") << int(Qt::Key_Home) << qulonglong(XK_Home) << qulonglong(XK_KP_7);
        // pc layouts have Meta_L on the Alt key's second level.
        QTest::newRow("Alt for Meta") << int(Qt::Key_Meta) << qulonglong(XK_Super_L) << qulonglong(XK_Alt_L);
        QTest::newRow("Super for Alt") << int(Qt::Key_Alt) << qulonglong(XK_Alt_L) << qulonglong(XK_Super_L);
        QTest::newRow("F2 for F1") << int(Qt::Key_F1) << qulonglong(XK_F1) << qulonglong(XK_F2);
    }

    void otherKeysGiveNothing()
    {
        QFETCH(int, qtKey);
        QFETCH(qulonglong, keysym);
        QFETCH(qulonglong, otherKeysym);
        QSignalSpy held(m_keys.get(), &HeldKeys::heldChanged);
        m_keys->watch(qtKey);

        m_other->press(m_other->keycode(otherKeysym));
        m_other->release(m_other->keycode(otherKeysym));
        m_other->press(m_other->keycode(keysym));
        QTRY_VERIFY(!held.isEmpty());
        QCOMPARE(changes(held), QList<bool>{true});
    }

    // A press or release that changes nothing (two keyboards, XTEST
    // clients) is dropped: a count of presses would stay held here.
    void doubledEventsAreHarmless()
    {
        const int a = m_other->keycode(XK_a);
        QSignalSpy held(m_keys.get(), &HeldKeys::heldChanged);
        m_keys->watch(Qt::Key_A);

        m_other->press(a);
        m_other->press(a);
        m_other->release(a);
        QTRY_COMPARE(changes(held), (QList<bool>{true, false}));
        m_other->release(a);
        m_other->press(a);
        QTRY_COMPARE(changes(held), (QList<bool>{true, false, true}));
        m_other->release(a);
        QTRY_COMPARE(changes(held), (QList<bool>{true, false, true, false}));

        // The window's own events count the same way.
        m_keys->pressedInWindow(Qt::Key_A);
        m_keys->releasedInWindow(Qt::Key_A);
        m_keys->releasedInWindow(Qt::Key_A);
        QCOMPARE(changes(held), (QList<bool>{true, false, true, false, true, false}));
    }

    // Both Shift keys are Qt::Key_Shift: held until the last is let go.
    void bothSidesOfAModifier()
    {
        const int left = m_other->keycode(XK_Shift_L);
        const int right = m_other->keycode(XK_Shift_R);
        QSignalSpy held(m_keys.get(), &HeldKeys::heldChanged);
        m_keys->watch(Qt::Key_Shift);

        m_other->press(left);
        m_other->press(right);
        m_other->release(left);
        m_other->sync();
        QTRY_VERIFY(drained(*m_keys));
        QCOMPARE(changes(held), QList<bool>{true});
        m_other->release(right);
        QTRY_COMPARE(changes(held), (QList<bool>{true, false}));
    }

    void watchingAnotherKeyLetsTheHeldOneGo()
    {
        const int a = m_other->keycode(XK_a);
        const int b = m_other->keycode(XK_b);
        QSignalSpy held(m_keys.get(), &HeldKeys::heldChanged);
        m_keys->watch(Qt::Key_A);
        m_other->press(a);
        QTRY_COMPARE(changes(held), QList<bool>{true});

        // The same key again (any voice setting changed) keeps it held.
        m_keys->watch(Qt::Key_A);
        QCOMPARE(changes(held), QList<bool>{true});

        m_keys->watch(Qt::Key_B);
        QCOMPARE(changes(held), (QList<bool>{true, false}));
        QVERIFY(!m_keys->isHeld());
        // The old key's release and press are nothing now; the new key is.
        m_other->release(a);
        m_other->press(a);
        m_other->press(b);
        QTRY_COMPARE(changes(held), (QList<bool>{true, false, true}));
        m_other->release(b);
        QTRY_COMPARE(changes(held), (QList<bool>{true, false, true, false}));
    }

    void watchingNothing()
    {
        const int a = m_other->keycode(XK_a);
        QSignalSpy held(m_keys.get(), &HeldKeys::heldChanged);
        m_keys->watch(Qt::Key_A);
        m_other->press(a);
        QTRY_COMPARE(changes(held), QList<bool>{true});

        m_keys->watch(0);
        QCOMPARE(changes(held), (QList<bool>{true, false}));
        QCOMPARE(m_keys->problem(), QString());
        m_other->release(a);
        m_other->press(a);
        m_other->release(a);
        m_other->press(a);
        // The server has sent all of it once a later request is answered.
        m_other->sync();
        QTRY_VERIFY(drained(*m_keys));
        QCOMPARE(changes(held), (QList<bool>{true, false}));
        QVERIFY(!m_keys->isHeld());
        m_keys->pressedInWindow(0);
        QVERIFY(!m_keys->isHeld());
    }

    // Keys with no keycode here, and chords, are not watched, and say so.
    void unwatchableKeys_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::newRow("Cyrillic letter, US layout") << 0x416; // Ж
        QTest::newRow("F35") << int(Qt::Key_F35);
        QTest::newRow("chord") << (Qt::ControlModifier | Qt::Key_A).toCombined();
        QTest::newRow("unknown") << int(Qt::Key_unknown);
    }

    void unwatchableKeys()
    {
        QFETCH(int, qtKey);
        QSignalSpy problem(m_keys.get(), &HeldKeys::problemChanged);
        m_keys->watch(qtKey);
        QCOMPARE(m_keys->problem(), unwatchable);
        QCOMPARE(problem.count(), 1);
        QVERIFY(m_keys->seesOtherWindows());

        m_keys->watch(Qt::Key_A);
        QCOMPARE(m_keys->problem(), QString());
        QCOMPARE(problem.count(), 2);
    }

    // A layout change that brings the key (here a Ukrainian letter on a
    // spare keycode) makes it watched, and one that takes it away, not.
    void keyboardMappingChanges()
    {
        const int spare = m_other->unusedKeycode();
        QVERIFY(spare != 0);
        QSignalSpy held(m_keys.get(), &HeldKeys::heldChanged);
        m_keys->watch(0x407); // Ї
        QCOMPARE(m_keys->problem(), unwatchable);

        m_other->setKeysym(spare, XK_Ukrainian_yi);
        QTRY_COMPARE(m_keys->problem(), QString());
        m_other->press(spare);
        QTRY_COMPARE(changes(held), QList<bool>{true});

        m_other->setKeysym(spare, 0);
        QTRY_COMPARE(m_keys->problem(), unwatchable);
        QCOMPARE(changes(held), (QList<bool>{true, false}));
        m_other->release(spare);
    }

    void desktopListener()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        std::unique_ptr<HeldKeys> keys = makeDesktopHeldKeys();
        QVERIFY(qobject_cast<X11HeldKeys *>(keys.get()));
        QVERIFY(keys->seesOtherWindows());

        WindowOnlyHeldKeys windowOnly;
        QVERIFY(!windowOnly.seesOtherWindows());
        QCOMPARE(windowOnly.problem(), QStringLiteral("Клавіша діє лише у вікні Quillmere"));
    }

    void keyNames_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("backquote") << int(Qt::Key_QuoteLeft) << QStringLiteral("`");
        QTest::newRow("space") << int(Qt::Key_Space) << QStringLiteral("Пробіл");
        QTest::newRow("letter") << int(Qt::Key_A) << QStringLiteral("A");
        QTest::newRow("Cyrillic") << 0x416 << QStringLiteral("Ж");
        QTest::newRow("F13") << int(Qt::Key_F13) << QStringLiteral("F13");
        QTest::newRow("keypad") << keypad(Qt::Key_5) << QStringLiteral("Num+5");
        QTest::newRow("no name in Qt") << 0x0100ffff << QStringLiteral("Клавіша без назви (код 16842751)");
    }

    void keyNames()
    {
        QFETCH(int, qtKey);
        QFETCH(QString, name);
        QCOMPARE(keyName(qtKey), name);
    }

private:
    std::unique_ptr<OtherClient> m_other;
    std::unique_ptr<X11HeldKeys> m_keys;
};

QTEST_MAIN(HeldKeysTest)
#include "tst_heldkeys.moc"
