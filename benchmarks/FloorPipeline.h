#pragma once

#include <QString>

// One side of the audio floor's GStreamer row: the app's sound elements
// with its settings, and the app's own voice-processing bin, from one
// microphone to UDP on 127.0.0.1 and back to one output, without webrtcbin.
// Runs until the time is up or the pipeline fails; 0 on success.
int runFloorPipeline(const QString &microphone, const QString &speakers, quint16 receivePort, quint16 sendPort,
                     int seconds = 40);
