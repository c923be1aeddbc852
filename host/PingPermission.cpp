#include "PingPermission.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int openError(int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

bool english(int32_t languageId)
{
    return languageId == 1;
}

// A path as a shell reads it back: as it is if it is plain, else in single quotes.
QString shellWord(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    QString quoted = path;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

EchoSocketAccess ProbeEchoSockets()
{
    return {openError(SOCK_DGRAM), openError(SOCK_RAW)};
}

QString SysctlExample()
{
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/../share/doc/lintaro/examples/60-lintaro-ping.conf"));
    return QFileInfo::exists(installed) ? installed : QStringLiteral("packaging/60-lintaro-ping.conf");
}

QString PingPermissionText(int32_t languageId, unsigned gid, const QString &program, const QString &example)
{
    // Broken by hand: the commands must stay on lines of their own to be copied whole.
    const QString sysctl = QStringLiteral("sudo sysctl -w net.ipv4.ping_group_range=\"%1 %1\"").arg(gid);
    const QString setcap = QStringLiteral("sudo setcap cap_net_raw+ep %1").arg(shellWord(program));
    if (english(languageId))
        return QStringLiteral("IP-Ping cannot send pings: this system gives your account neither\n"
                              "an ICMP ping socket nor a raw socket.\n\n"
                              "To allow ping sockets for your group (id %1), run:\n    %2\n"
                              "To keep this after a restart, put the setting into a file in\n"
                              "/etc/sysctl.d/, such as the example\n    %4\n\n"
                              "Or let the program open raw sockets (for a copy whose libraries\n"
                              "lie in the system's library path):\n    %3")
            .arg(gid)
            .arg(sysctl, setcap, example);
    return QStringLiteral("IP-Ping kann keine Pings senden: Dieses System gibt Ihrem Konto weder\n"
                          "einen ICMP-Ping-Socket noch einen Raw-Socket.\n\n"
                          "Ping-Sockets für Ihre Gruppe (ID %1) erlaubt der Befehl:\n    %2\n"
                          "Damit das auch nach einem Neustart gilt, tragen Sie die Einstellung\n"
                          "in eine Datei in /etc/sysctl.d/ ein, wie das Beispiel\n    %4\n\n"
                          "Oder erlauben Sie dem Programm Raw-Sockets (für eine Kopie, deren\n"
                          "Bibliotheken im Bibliothekspfad des Systems liegen):\n    %3")
        .arg(gid)
        .arg(sysctl, setcap, example);
}

QString PageFailedText(int32_t languageId, const QString &caption)
{
    return english(languageId) ? QStringLiteral("The page %1 could not be opened.").arg(caption)
                               : QStringLiteral("Die Seite %1 konnte nicht geöffnet werden.").arg(caption);
}

QMessageBox *MissingPageBox(QWidget *parent, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text,
                                QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The text brings its own line breaks; the box's wrapping would split the commands.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        int widest = 0;
        for (const QString &line : text.split(u'\n'))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        const int room = screen ? screen->availableGeometry().width() - 160 : widest;
        label->setMinimumWidth(std::min(widest + 4, room));
    }
    return box;
}

void ExplainMissingPage(QWidget *parent, int32_t languageId, const QString &caption)
{
    const QString text = ProbeEchoSockets().canPing()
                             ? PageFailedText(languageId, caption)
                             : PingPermissionText(languageId, unsigned(::getgid()),
                                                  QCoreApplication::applicationFilePath(), SysctlExample());
    const QString platform = QGuiApplication::platformName();
    if (platform == u"offscreen" || platform == u"minimal") {
        std::fprintf(stderr, "lintaro: %s\n", text.toUtf8().constData());
        return;
    }
    QMessageBox *box = MissingPageBox(parent, text);
    box->exec();
    delete box;
}
