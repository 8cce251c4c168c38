#pragma once

// A copy of the app driven through its radio panel (the inspector's "Музика"
// tab of an extra-wide window) with real clicks and key presses:
//   radio-add <link>      types the link into the link field and presses
//                         "Додати в чергу"; fails with the panel's error
//   radio-status <text>   waits until the pill shows that text; answers with
//                         the pill, title and subtitle
//   radio-title <text>    waits until the panel shows that title
//   radio-mute            presses the mute button ("Вимкнути лише для
//                         мене" or back); answers with the button's new label
#include "CopyDriver.h"

class MusicPanelState;

class RadioCopy : public CopyDriver {
public:
    using CopyDriver::CopyDriver;

    QByteArray run(const QList<QByteArray> &words) override;

private:
    void showPanel();
    void reveal(const QString &name);
    MusicPanelState &panel() const;
    QByteArray add(const QString &link);
    QByteArray status(const QString &text);
    QByteArray title(const QString &text);
    QByteArray mute();
};
