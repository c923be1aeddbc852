// The reference of cli_bench: a Qt Widgets program that shows one window and exits.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(292, 433);
    window.show();
    QApplication::processEvents();
    return 0;
}
