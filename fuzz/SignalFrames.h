#pragma once

// A recorded signalling session as one fuzz input: each server frame (a
// serialised SignalResponse) preceded by its length, two bytes big-endian.

#include <QByteArray>
#include <QList>

inline QList<QByteArray> splitFrames(const QByteArray &input)
{
    QList<QByteArray> frames;
    qsizetype at = 0;
    while (at + 2 <= input.size()) {
        const qsizetype length = (qsizetype(uchar(input[at])) << 8) | uchar(input[at + 1]);
        at += 2;
        frames.append(input.mid(at, length));
        at += length;
    }
    return frames;
}

inline QByteArray joinFrames(const QList<QByteArray> &frames)
{
    QByteArray out;
    for (const QByteArray &frame : frames) {
        const qsizetype length = qMin<qsizetype>(frame.size(), 0xffff);
        out.append(char(length >> 8)).append(char(length & 0xff)).append(frame.left(length));
    }
    return out;
}
