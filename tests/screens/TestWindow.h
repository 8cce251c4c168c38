#pragma once

#include <QColor>
#include <QProcess>
#include <QRect>
#include <QString>

// A red-and-blue window of another process (test_window.cpp), shown on the
// test's X server until close() or the end of the test.
class TestWindow {
public:
    static constexpr QRect kGeometry{100, 80, 320, 200};

    explicit TestWindow(QString title) : m_title(std::move(title))
    {
        m_process.start(QStringLiteral(QUILLMERE_TEST_WINDOW),
                        {m_title, QString::number(kGeometry.x()), QString::number(kGeometry.y()),
                         QString::number(kGeometry.width()), QString::number(kGeometry.height())});
    }
    ~TestWindow()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool started() { return m_process.waitForStarted(10000); }
    const QString &title() const { return m_title; }
    // Closes the window from within its own process, as a user would.
    void close() { m_process.write("close\n"); }
    // Swaps the two colours.
    void swap() { m_process.write("swap\n"); }
    // Unmaps the window (minimised, with no window manager) and maps it again.
    void hide() { m_process.write("hide\n"); }
    void show() { m_process.write("show\n"); }
    bool finished(int ms) { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms); }

private:
    QString m_title;
    QProcess m_process;
};

// Red and blue as they come back through I420: close, not exact.
inline bool isRed(QRgb c)
{
    return qRed(c) > 190 && qGreen(c) < 60 && qBlue(c) < 60;
}
inline bool isBlue(QRgb c)
{
    return qBlue(c) > 190 && qRed(c) < 60 && qGreen(c) < 60;
}
