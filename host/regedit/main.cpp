// lintaro-regedit: the registry viewer that the pages start for "regedit.exe".
#include "regeditwindow.h"
#include "widgets/application.h"
#include "widgets/screen.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // Without a display Qt would abort before --help is even read; a screenshot needs
    // none. The platform must be chosen before QApplication exists.
    bool offscreen = !platform::HaveDisplay();
    // Parsing has to wait for the application object, so both spellings, "--screenshot FILE" and
    // "--screenshot=FILE", are matched by hand here; 13 is the length of "--screenshot=".
    for (int i = 1; i < argc; ++i)
        offscreen = offscreen || std::strcmp(argv[i], "--screenshot") == 0 || std::strncmp(argv[i], "--screenshot=", 13) == 0;
    // A platform already named in the environment wins over this choice.
    if (offscreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::KeepQtNotesOffStderr();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lintaro-regedit"));
    QApplication::setApplicationVersion(QStringLiteral(LINTARO_VERSION));
    platform::SetDesktopIdentity(); // a window of the same program as the menu entry's

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows the registry of the lintaro pages."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Render the window to a PNG file and exit."),
                                        QStringLiteral("FILE"));
    parser.addOption(screenshot);
    parser.process(app);
    // Asking for help or the version has ended the program inside process(). What remains without
    // --screenshot wants a visible window; on the offscreen platform it would open unseen and
    // exec() would wait for a user who cannot reach it.
    if (!parser.isSet(screenshot) && QGuiApplication::platformName() == u"offscreen" && !platform::HaveDisplay()) {
        std::fprintf(stderr, "lintaro-regedit: no display to show the registry on (DISPLAY and WAYLAND_DISPLAY "
                             "are unset); --screenshot FILE renders it without one\n");
        return 1;
    }

    regedit::StartState start = regedit::loadStartState();
    // Only the data is moved out of start; its note and lastKey stay usable for this line and the
    // next.
    regedit::RegeditWindow window(std::move(start.data), start.note);
    window.selectKey(start.lastKey);
    window.show();

    if (parser.isSet(screenshot)) {
        // One round of events lets the shown window finish its layout before grab() paints it.
        QApplication::processEvents();
        const QString file = parser.value(screenshot);
        // The format is PNG whatever extension the file name has.
        if (!window.grab().save(file, "PNG")) {
            std::fprintf(stderr, "lintaro-regedit: cannot write %s\n", qPrintable(file));
            return 1;
        }
        return 0;
    }
    return app.exec();
}
