// The least a Qt 6 widgets program does to show a window: what start_window_bench measures the
// program's own start against, built with the same compiler and flags.

#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Torva"));
    label.resize(800, 600);
    label.show();
    return app.exec();
}
