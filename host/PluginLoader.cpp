/*
 * Opens a page library at run time and turns its exported names into callable pointers. One loader
 * holds one library at a time: load() first goes through unload(), as does the destructor. A
 * library that lacks an export is closed again, so after a failed load() the handle and the
 * pointers are null and error() tells why.
 */
#include "PluginLoader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <dlfcn.h>

PluginLoader::~PluginLoader()
{
    unload();
}

bool PluginLoader::load(const QString &path)
{
    unload();
    // Clears a stale error, so that the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the page's symbols out of libraries loaded afterwards.
    handle_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *why = dlerror();
        error_ = QStringLiteral("Cannot load %1: %2").arg(path, QString::fromLocal8Bit(why ? why : "unknown error"));
        return false;
    }
    // Collects the absent names, so that one message lists them together.
    QStringList missing;
    auto resolve = [&](auto &slot, const char *name) {
        // The cast takes its target type from the member passed in, so each export gets its own
        // function type.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle_, name));
        if (!slot)
            missing << QString::fromLatin1(name);
    };
    resolve(ModulNr, "ModulNr");
    resolve(ModulSaveChanges, "ModulSaveChanges");
    resolve(ModulChanged, "ModulChanged");
    resolve(ModulFree, "ModulFree");
    resolve(ModulCreate, "ModulCreate");
    if (!missing.isEmpty()) {
        error_ = QStringLiteral("%1 is not a page library: missing %2").arg(path, missing.join(QStringLiteral(", ")));
        unload();
        return false;
    }
    return true;
}

void PluginLoader::unload()
{
    if (handle_) {
        // A page ended inside one of its handlers is still queued for deletion: its code must stay.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dlclose(handle_);
    }
    // Nulling the handle makes a second unload(), such as the destructor's, skip dlclose.
    handle_ = nullptr;
    ModulNr = nullptr;
    ModulSaveChanges = nullptr;
    ModulChanged = nullptr;
    ModulFree = nullptr;
    ModulCreate = nullptr;
}

QString PluginLoader::defaultPagePath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + QStringLiteral("/Pinvale.so");
    if (QFileInfo::exists(beside))
        return beside;
    // This path is not checked for existence; a missing library shows up as an error from load().
    return QFileInfo(dir + QStringLiteral("/" LINTARO_BIN_TO_PLUGIN "/Pinvale.so")).absoluteFilePath();
}
