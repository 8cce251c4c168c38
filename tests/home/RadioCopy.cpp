/*
 * Works the radio panel with clicks and key presses, then reads the outcome from the panel's state
 * object. Each command first calls showPanel, and reveal scrolls a control into view before it is
 * clicked, because clickUntil does no scrolling of its own. A step without the expected effect
 * throws, which the command loop reports as a failed command.
 */
#include "RadioCopy.h"

#include "ui/MusicPanelState.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <stdexcept>

QByteArray RadioCopy::run(const QList<QByteArray> &words)
{
    const QByteArray command = words.value(0);
    // The line arrives split at spaces, so a text of several words is put together again:
    // "radio-title Night Drive" gives "Night Drive".
    const QString rest = QString::fromUtf8(words.mid(1).join(' '));
    if (command == "radio-add")
        return add(rest);
    if (command == "radio-status")
        return status(rest);
    if (command == "radio-title")
        return title(rest);
    if (command == "radio-mute")
        return mute();
    // Commands shared by all copies are handled by the base class, which throws for an unknown
    // one.
    return CopyDriver::run(words);
}

void RadioCopy::showPanel()
{
    // A tab that is already checked is left alone, so calling this at the start of every command
    // is harmless.
    clickUntil(QStringLiteral("inspector-tab-Музика"), [](QQuickItem *tab) { return tab->property("checked").toBool(); },
               "the inspector's music tab did not open");
    waitFor([&] { return app().item(QStringLiteral("musicPanel")) != nullptr; }, 30000, "no radio panel is shown");
}

void RadioCopy::reveal(const QString &name)
{
    // The panel scrolls; a click lands only on what its viewport shows.
    waitFor([&] { return app().item(name) != nullptr; }, 30000, "the panel does not show that control");
    QQuickItem *target = app().item(name);
    QQuickItem *view = target->parentItem();
    // Climbs to the nearest scrolling ancestor; a control without one needs no scrolling, and the
    // function returns early.
    while (view && !view->inherits("QQuickFlickable"))
        view = view->parentItem();
    auto *content = view ? view->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content)
        return;
    // Centres the control, within the scroll range. With a view 400 high and content 1000 high,
    // `most` is 600: a control at 700 scrolls to 500, one at 950 stops at 600, and one at 100
    // stays at 0.
    const qreal centre = target->mapToItem(content, QPointF(0, target->height() / 2)).y();
    const qreal most = qMax(0.0, view->property("contentHeight").toReal() - view->height());
    view->setProperty("contentY", qBound(0.0, centre - view->height() / 2, most));
}

MusicPanelState &RadioCopy::panel() const
{
    QQuickItem *shown = app().item(QStringLiteral("musicPanel"));
    auto *state = shown ? shown->property("radio").value<MusicPanelState *>() : nullptr;
    if (!state)
        throw std::runtime_error("no radio panel is shown");
    return *state;
}

QByteArray RadioCopy::add(const QString &link)
{
    showPanel();
    // Key presses go to the active window's focused item.
    app().window()->requestActivate();
    if (!QTest::qWaitForWindowActive(app().window(), 10000))
        throw std::runtime_error("the window did not become active");
    reveal(QStringLiteral("music-link"));
    clickUntil(QStringLiteral("music-link"), [](QQuickItem *field) { return field->hasActiveFocus(); },
               "the link field took no focus");
    // The character travels as the event's text, so letters with no key code of their own can be
    // typed too.
    for (const QChar c : link)
        QTest::sendKeyEvent(QTest::Click, app().window(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    waitFor([&] { return panel().link() == link; }, 10000, "the typed link did not reach the field");
    reveal(QStringLiteral("music-add"));
    // Any of these three shows that the press was taken: work has begun, the link has been
    // cleared, or an error has appeared. The result is judged only once the panel is no longer
    // busy.
    clickUntil(QStringLiteral("music-add"),
               [&](QQuickItem *) { return panel().busy() || panel().link().isEmpty() || !panel().error().isEmpty(); },
               "\"Додати в чергу\" did nothing");
    waitFor([&] { return !panel().busy(); }, 30000, "the link was not queued");
    // Checked before the link field, so that the panel's own reason is reported rather than the
    // leftover link.
    if (!panel().error().isEmpty())
        throw std::runtime_error("the panel says: " + panel().error().toStdString());
    if (!panel().link().isEmpty())
        throw std::runtime_error("the link field kept the link");
    return {};
}

QByteArray RadioCopy::status(const QString &text)
{
    showPanel();
    reveal(QStringLiteral("music-status-pill"));
    const auto pill = [&] {
        QQuickItem *label = app().item(QStringLiteral("music-status"));
        return label ? label->property("text").toString() : QString();
    };
    if (!QTest::qWaitFor([&] { return pill() == text; }, 60000))
        throw std::runtime_error(QStringLiteral("the pill shows \"%1\", not \"%2\"; the panel's error: \"%3\"")
                                     .arg(pill(), text, panel().error())
                                     .toStdString());
    // The leading space separates the answer from the command word that the loop puts in front of
    // it.
    return (QStringLiteral(" %1 | %2 | %3").arg(pill(), panel().title(), panel().subtitle())).toUtf8();
}

QByteArray RadioCopy::title(const QString &text)
{
    showPanel();
    if (!QTest::qWaitFor([&] { return panel().title() == text; }, 60000))
        throw std::runtime_error(QStringLiteral("the title is \"%1\", not \"%2\"").arg(panel().title(), text).toStdString());
    return {};
}

QByteArray RadioCopy::mute()
{
    showPanel();
    // Read before the click, so the same command works in both directions: success is any change
    // from this value.
    const bool wasMuted = panel().musicMuted();
    reveal(QStringLiteral("music-mute"));
    clickUntil(QStringLiteral("music-mute"), [&](QQuickItem *) { return panel().musicMuted() != wasMuted; },
               "the mute button did not change the music");
    QQuickItem *button = app().item(QStringLiteral("music-mute"));
    return ' ' + (button ? button->property("text").toString() : QString()).toUtf8();
}
