// A window of another process for the screen-source tests: its left half
// red, its right half blue, at a place and size given on the command line.
// Lines on standard input: "close" closes it (the process then ends),
// "swap" swaps the colours, "hide" unmaps it as minimising does without a
// window manager, "show" maps it again.
//   screen_test_window <title> <x> <y> <width> <height>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

class HalvesWindow : public QRasterWindow {
public:
    void swap()
    {
        m_swapped = !m_swapped;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor red(255, 0, 0);
        const QColor blue(0, 0, 255);
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width() / 2, height()), m_swapped ? blue : red);
        painter.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), m_swapped ? red : blue);
    }

private:
    bool m_swapped = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6)
        return 2;
    HalvesWindow window;
    window.setTitle(args[1]);
    window.setGeometry(args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5].toInt());
    window.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char buffer[256] = {};
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (got <= 0) {
            window.close();
            return;
        }
        // Commands written close together may come in one read.
        for (const QByteArray &line : QByteArray(buffer, got).split('\n')) {
            if (line == "swap")
                window.swap();
            else if (line == "hide")
                window.hide();
            else if (line == "show")
                window.show();
            else if (line == "close")
                window.close();
        }
    });
    return app.exec();
}
