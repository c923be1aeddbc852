/*
 * Works out the settings directory from the environment on each call and joins bare file names
 * onto it; no file is touched.
 */
#include "files/configdir.h"

#include <QDir>

namespace platform {

QString ConfigDir()
{
    const QString own = qEnvironmentVariable("LINTARO_CONFIG_DIR");
    if (!own.isEmpty())
        return QDir::cleanPath(own);
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset, as the XDG specification asks.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/lintaro"));
}

QString ConfigFilePath(const QString &bareName)
{
    if (bareName.isEmpty() || bareName.contains(u'/') || bareName == u"." || bareName == u"..")
        return {};
    return ConfigDir() + u'/' + bareName;
}

} // namespace platform
