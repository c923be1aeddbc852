#pragma once
// Loads a page library with dlopen and resolves its five exports by name.
#include <lintaro/pinvale.h>

#include <QString>

class PluginLoader {
public:
    PluginLoader() = default;
    ~PluginLoader();
    PluginLoader(const PluginLoader &) = delete;
    PluginLoader &operator=(const PluginLoader &) = delete;

    // False with error() set when the file cannot be loaded or an export is missing.
    [[nodiscard]] bool load(const QString &path);
    void unload();
    [[nodiscard]] QString error() const { return error_; }

    ModulNrProc ModulNr = nullptr;
    ModulSaveChangesProc ModulSaveChanges = nullptr;
    ModulChangedProc ModulChanged = nullptr;
    ModulFreeProc ModulFree = nullptr;
    ModulCreateProc ModulCreate = nullptr;

    // Pinvale.so beside the executable, else in the plug-in folder of the installed tree.
    [[nodiscard]] static QString defaultPagePath();

private:
    void *handle_ = nullptr;
    QString error_;
};
