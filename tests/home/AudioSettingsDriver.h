#pragma once

#include "ui/AudioSettingsPanelState.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

// Uses the audio settings page of a window as a person would: real pointer
// events on its pickers, sliders, switches and button, and reads what it
// shows. Only visible items are found, popups included.
struct AudioSettingsDriver {
    QQuickWindow *window = nullptr;

    static QQuickItem *within(QQuickItem *root, const QString &name)
    {
        if (!root || !root->isVisible())
            return nullptr;
        if (root->objectName() == name)
            return root;
        for (QQuickItem *child : root->childItems())
            if (auto found = within(child, name))
                return found;
        return nullptr;
    }
    QQuickItem *item(const QString &name) const { return within(window->contentItem(), name); }

    AudioSettingsPanelState *panel() const
    {
        QQuickItem *found = item(QStringLiteral("audioSettingsPanel"));
        return found ? found->property("settings").value<AudioSettingsPanelState *>() : nullptr;
    }
    // Waits until a panel has loaded and shows its controls.
    [[nodiscard]] bool loaded() const
    {
        return QTest::qWaitFor([&] { return panel() && !panel()->loading(); }, 20000)
            && QTest::qWaitFor([&] { return item(QStringLiteral("audioSettings-save")) != nullptr; }, 5000);
    }

    static QString textOf(QQuickItem *found)
    {
        return found ? found->property("text").toString() : QStringLiteral("<not shown>");
    }
    QString text(const QString &name) const { return textOf(item(name)); }
    // The warning line; empty when none is shown.
    QString warning() const
    {
        QQuickItem *found = item(QStringLiteral("audioSettings-warning"));
        return found ? textOf(found) : QString();
    }
    QString percent(const QString &level) const
    {
        return textOf(within(item(level), QStringLiteral("level-percent")));
    }
    QStringList entries(const QString &picker) const
    {
        QQuickItem *found = item(picker);
        return found ? found->property("model").toStringList() : QStringList();
    }
    QString current(const QString &picker) const
    {
        QQuickItem *found = item(picker);
        return found ? found->property("displayText").toString() : QStringLiteral("<not shown>");
    }
    bool switchOn(const QString &row) const
    {
        QQuickItem *found = within(item(row), QStringLiteral("switch"));
        return found && found->property("checked").toBool();
    }

    // The page's scrolling content, when a panel is shown.
    QQuickItem *scroller() const
    {
        QQuickItem *scroll = item(QStringLiteral("audioSettings-scroll"));
        return scroll ? scroll->property("contentItem").value<QQuickItem *>() : nullptr;
    }
    // Scrolls the page so that its end shows (the microphone's mode).
    bool scrollToEnd() const
    {
        QQuickItem *flickable = scroller();
        if (!flickable)
            return false;
        QQuickTest::qWaitForPolish(window, 5000); // the content's height after a change
        const qreal end = flickable->property("contentHeight").toReal() - flickable->height();
        flickable->setProperty("contentY", qMax<qreal>(0, end));
        return true;
    }
    // Scrolls the page, if need be, so that the target shows whole.
    void reveal(QQuickItem *target) const
    {
        QQuickItem *flickable = scroller();
        if (!flickable || !flickable->isAncestorOf(target))
            return;
        const QRectF at = target->mapRectToItem(flickable, QRectF(0, 0, target->width(), target->height()));
        const qreal y = flickable->property("contentY").toReal();
        const qreal end = qMax<qreal>(0, flickable->property("contentHeight").toReal() - flickable->height());
        if (at.bottom() > flickable->height())
            flickable->setProperty("contentY", qMin(end, y + at.bottom() - flickable->height() + 8));
        else if (at.top() < 0)
            flickable->setProperty("contentY", qMax<qreal>(0, y + at.top() - 8));
    }

    // Taps once the target stands still inside the window: while the page
    // slides in, on a busy machine, its centre may still lie below it.
    bool tap(QQuickItem *target) const
    {
        if (!target)
            return false;
        const auto centreOf = [target] {
            return target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        };
        QPointF last = centreOf();
        QElapsedTimer still;
        still.start();
        (void)QTest::qWaitFor(
            [&] {
                reveal(target);
                const QPointF now = centreOf();
                if (now != last) {
                    last = now;
                    still.restart();
                }
                return still.elapsed() >= 100 && QRectF(0, 0, window->width(), window->height()).contains(now);
            },
            5000);
        QTest::mouseClick(window, Qt::LeftButton, {}, centreOf().toPoint());
        return true;
    }
    bool tap(const QString &name) const
    {
        QQuickItem *target = nullptr;
        (void)QTest::qWaitFor([&] { return (target = item(name)) != nullptr; }, 5000);
        if (!target)
            qWarning("nothing shown named %s", qPrintable(name));
        return tap(target);
    }
    // Opens the picker's list and taps the entry with that text.
    bool choose(const QString &picker, const QString &entry) const
    {
        const int index = int(entries(picker).indexOf(entry));
        if (index < 0 || !tap(picker))
            return false;
        auto *popup = item(picker)->property("popup").value<QObject *>();
        // Entries move while the list opens: tap once it stands still.
        return QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 5000)
            && tap(QStringLiteral("picker-entry-%1").arg(index))
            && QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, 5000);
    }
    bool flip(const QString &row) const { return tap(within(item(row), QStringLiteral("switch"))); }
    // A press on the slider's groove at `fraction` of its length.
    bool slide(const QString &level, double fraction) const
    {
        QQuickItem *slider = within(item(level), QStringLiteral("level-slider"));
        if (!slider)
            return false;
        const qreal left = slider->property("leftPadding").toReal();
        const qreal length = slider->property("availableWidth").toReal();
        const QPointF at = slider->mapToScene({left + fraction * length, slider->height() / 2});
        QTest::mouseClick(window, Qt::LeftButton, {}, at.toPoint());
        return true;
    }
};
