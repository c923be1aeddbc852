#pragma once
// The registry viewer's window: keys as a tree, the selected key's values as a table.
#include "files/registry.h"

#include <QMainWindow>

class QLabel;
class QModelIndex;
class QTableWidget;
class QTreeView;

namespace regedit {

class KeyTreeModel;

// A key path as regedit's LastKey holds it ("Computer\HKEY_CURRENT_USER\...",
// "HKEY_CURRENT_USER\...", "HKCU\...") split into components, the hive first.
[[nodiscard]] QStringList keyComponents(const QString &lastKey);

// REG_SZ, REG_DWORD, or the type a kept hex value declares.
[[nodiscard]] QString typeName(const platform::RegistryValue &value);
[[nodiscard]] QString dataText(const platform::RegistryValue &value);

class RegeditWindow : public QMainWindow {
    Q_OBJECT
public:
    // `note` goes to the status bar when not empty (e.g. lines that could not be read).
    RegeditWindow(platform::RegistryData data, const QString &note, QWidget *parent = nullptr);
    ~RegeditWindow() override;

    // Selects the key named, or its nearest existing parent; returns the path selected.
    QString selectKey(const QString &lastKey);
    [[nodiscard]] QString selectedPath() const;
    [[nodiscard]] QTableWidget *valueTable() const { return values_; }

private:
    void showValues(const QModelIndex &index);

    platform::RegistryData data_;
    KeyTreeModel *model_ = nullptr;
    QTreeView *tree_ = nullptr;
    QTableWidget *values_ = nullptr;
    QLabel *pathLabel_ = nullptr;
};

// Reads the registry file and LastKey the way the program starts.
struct StartState {
    platform::RegistryData data;
    QString note;
    QString lastKey;
};
[[nodiscard]] StartState loadStartState();

} // namespace regedit
