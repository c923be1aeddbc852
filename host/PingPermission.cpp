/*
 * Works out why a page did not come up and tells the user, in a dialog or on standard error.
 * ExplainMissingPage drives it: MissingPageText asks the pinvale library for the creation error
 * and picks either the general failure text or the permission text. The latter is assembled from
 * the process's group, the kernel's current group range, the example file if present, and a check
 * whether a file capability would help. The range and the loader directories are read afresh on
 * each call.
 */
#include "PingPermission.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
#include <dlfcn.h>
#include <lintaro/pinvale.h>
#include <cstdio>
#include <unistd.h>

namespace {

bool english(int32_t languageId)
{
    // Every other id gets the German texts.
    return languageId == 1;
}

// A path as a shell reads it back: as it is if it is plain, else in single quotes.
QString shellWord(const QString &path)
{
    // The + makes an empty path fail the match too, so it comes out as '' and not as nothing.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    QString quoted = path;
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

PingGroupRange CurrentPingGroupRange()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    // The default range has low 1 and high 0, so a failed read looks to callers just like a range
    // that allows no group.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // simplified() turns tabs and the final newline into single spaces or nothing, so "1\t0\n"
    // splits into exactly two fields.
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    bool lowOk = false;
    bool highOk = false;
    // value() yields an empty array for a missing field, which then fails the conversion instead
    // of reading out of bounds.
    const uint32_t low = fields.value(0).toUInt(&lowOk);
    const uint32_t high = fields.value(1).toUInt(&highOk);
    if (fields.size() != 2 || !lowOk || !highOk)
        return {};
    return {low, high};
}

PingGroupRange WidenedPingGroupRange(PingGroupRange current, uint32_t gid)
{
    // An empty range must not reach the min and max below: 1 0 with gid 1000 would become 1 1000
    // and let in groups 1 to 999 as well.
    if (current.empty())
        return {gid, gid};
    // A range has no gaps, so the groups between come along: 100 200 with gid 1000 gives 100 1000.
    return {std::min(current.low, gid), std::max(current.high, gid)};
}

QString SysctlExample()
{
    // The build tree has the installed tree's shape, the example included.
    const QString beside = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                           QStringLiteral("/../share/doc/lintaro/examples/60-lintaro-ping.conf"));
    return QFileInfo(beside).isFile() ? beside : QString();
}

bool IsSystemLibraryDirectory(const QString &directory, const QStringList &configured)
{
    // The loader's own defaults, and what ldconfig was told (the multiarch directories among them).
    QStringList searched{QStringLiteral("/lib"), QStringLiteral("/usr/lib"), QStringLiteral("/lib64"),
                         QStringLiteral("/usr/lib64")};
    searched << configured;
    const QString wanted = QDir::cleanPath(directory);
    return std::any_of(searched.cbegin(), searched.cend(), [&](const QString &candidate) {
        // Resolving links lets /lib match a library found in /usr/lib where the one links to the
        // other. A missing candidate resolves to an empty string, which must not equal an empty
        // wanted directory.
        const QString real = QFileInfo(candidate).canonicalFilePath();
        return QDir::cleanPath(candidate) == wanted || (!real.isEmpty() && real == wanted);
    });
}

bool CapabilityWouldWork()
{
    Dl_info platform{};
    // dladdr names the loaded file that contains this function, which shows where the library
    // really came from; it returns 0 on failure.
    if (dladdr(reinterpret_cast<void *>(&PinvaleRegisterMessage), &platform) == 0 || !platform.dli_fname)
        return false;
    const QString directory = QFileInfo(QFile::decodeName(platform.dli_fname)).canonicalPath();
    // What ldconfig adds to the defaults: the directories named in /etc/ld.so.conf.d.
    QStringList configured;
    const QDir conf(QStringLiteral("/etc/ld.so.conf.d"));
    for (const QFileInfo &entry : conf.entryInfoList({QStringLiteral("*.conf")}, QDir::Files)) {
        QFile file(entry.filePath());
        // Skipping an unreadable file only shortens the list; at worst the setcap advice is left
        // out.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QByteArray trimmed = line.trimmed();
            // Blank lines, comments and include directives do not start with a slash and are
            // dropped.
            if (trimmed.startsWith('/'))
                configured << QFile::decodeName(trimmed);
        }
    }
    return IsSystemLibraryDirectory(directory, configured);
}

QString PingPermissionText(int32_t languageId, uint32_t gid, PingGroupRange current, const QString &program,
                           const QString &example)
{
    // Broken by hand: the commands must stay on lines of their own to be copied whole.
    const PingGroupRange range = WidenedPingGroupRange(current, gid);
    const QString value = QStringLiteral("%1 %2").arg(range.low).arg(range.high);
    // The value holds a space, so the shell needs the quotes; the line for the configuration file
    // goes without them.
    const QString sysctl = QStringLiteral("sudo sysctl -w net.ipv4.ping_group_range=\"%1\"").arg(value);
    const QString line = QStringLiteral("net.ipv4.ping_group_range = %1").arg(value);
    const QString setcap = QStringLiteral("sudo setcap cap_net_raw+ep %1").arg(shellWord(program));
    const QString now = QStringLiteral("%1 %2").arg(current.low).arg(current.high);
    if (english(languageId)) {
        QString text = QStringLiteral("IP-Ping cannot send pings: this system gives your account neither\n"
                                      "an ICMP ping socket nor a raw socket.\n\n"
                                      "To allow ping sockets for your group (id %1), run:\n    %2\n")
                           .arg(gid)
                           .arg(sysctl);
        // With 100 200 allowed now and gid 1000, the command sets 100 1000 and this note names 100
        // 200.
        if (!current.empty())
            text += QStringLiteral("(this keeps the groups %1 that are allowed now)\n").arg(now);
        text += example.isEmpty()
                    ? QStringLiteral("To keep this after a restart, put the line\n    %1\n"
                                     "into a file in /etc/sysctl.d/.\n").arg(line)
                    : QStringLiteral("To keep this after a restart, put the setting into a file in\n"
                                     "/etc/sysctl.d/, such as the example\n    %1\n").arg(example);
        if (!program.isEmpty())
            text += QStringLiteral("\nOr let the program open raw sockets:\n    %1").arg(setcap);
        return text.trimmed();
    }
    QString text = QStringLiteral("IP-Ping kann keine Pings senden: Dieses System gibt Ihrem Konto weder\n"
                                  "einen ICMP-Ping-Socket noch einen Raw-Socket.\n\n"
                                  "Ping-Sockets für Ihre Gruppe (ID %1) erlaubt der Befehl:\n    %2\n")
                       .arg(gid)
                       .arg(sysctl);
    if (!current.empty())
        text += QStringLiteral("(die jetzt erlaubten Gruppen %1 bleiben erlaubt)\n").arg(now);
    text += example.isEmpty()
                ? QStringLiteral("Damit das auch nach einem Neustart gilt, tragen Sie die Zeile\n    %1\n"
                                 "in eine Datei in /etc/sysctl.d/ ein.\n").arg(line)
                : QStringLiteral("Damit das auch nach einem Neustart gilt, tragen Sie die Einstellung\n"
                                 "in eine Datei in /etc/sysctl.d/ ein, wie das Beispiel\n    %1\n").arg(example);
    if (!program.isEmpty())
        text += QStringLiteral("\nOder erlauben Sie dem Programm Raw-Sockets:\n    %1").arg(setcap);
    return text.trimmed();
}

QString PageFailedText(int32_t languageId, const QString &caption, const QString &reason)
{
    const QString text = english(languageId) ? QStringLiteral("The page %1 could not be opened.").arg(caption)
                                             : QStringLiteral("Die Seite %1 konnte nicht geöffnet werden.").arg(caption);
    // The reason is appended and not passed through arg(), so a percent sign in it stays as it is.
    return reason.isEmpty() ? text : text + QStringLiteral("\n") + reason;
}

QString MissingPageText(int32_t languageId, const QString &caption)
{
    if (PinvaleCreateError() != PINVALE_CREATE_NO_PERMISSION)
        return PageFailedText(languageId, caption, QString::fromUtf8(PinvaleCreateErrorText()));
    // An empty program makes PingPermissionText leave out the setcap paragraph.
    return PingPermissionText(languageId, uint32_t(::getgid()), CurrentPingGroupRange(),
                              CapabilityWouldWork() ? QCoreApplication::applicationFilePath() : QString(),
                              SysctlExample());
}

QMessageBox *MissingPageBox(QWidget *parent, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text,
                                QMessageBox::Ok, parent);
    // Keeps Qt from taking the text for rich text, which would fold the line breaks and the
    // indents.
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The text brings its own line breaks; the box's wrapping would split the commands.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        int widest = 0;
        for (const QString &line : text.split(u'\n'))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        // Without a screen there is no limit to apply, so the text's own width serves as the room.
        const int room = screen ? screen->availableGeometry().width() - 160 : widest;
        // A widest line of 700 pixels asks for 704, but on a screen 800 wide it is held to 640.
        label->setMinimumWidth(std::min(widest + 4, room));
    }
    return box;
}

void ExplainMissingPage(QWidget *parent, int32_t languageId, const QString &caption)
{
    const QString text = MissingPageText(languageId, caption);
    const QString platform = QGuiApplication::platformName();
    // These platforms show no window, so exec() would wait for a click that cannot come.
    if (platform == u"offscreen" || platform == u"minimal") {
        std::fprintf(stderr, "lintaro: %s\n", text.toUtf8().constData());
        return;
    }
    QMessageBox *box = MissingPageBox(parent, text);
    // Blocks in its own event loop until the user closes the box, so it can be deleted right
    // after.
    box->exec();
    delete box;
}
