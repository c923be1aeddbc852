#include "regeditwindow.h"

#include "files/atomicfile.h"
#include "core/exceptions.h"

#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeWidget>

namespace regedit {
namespace {

const QString kComputer = QStringLiteral("Computer");

QTreeWidgetItem *child(QTreeWidgetItem *parent, const QString &name)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0).compare(name, Qt::CaseInsensitive) == 0)
            return parent->child(i);
    }
    return nullptr;
}

// The key path of an item, from its names up to the hive: not stored in every item,
// where a deep key would cost its depth times its length.
QString pathOf(const QTreeWidgetItem *item)
{
    QStringList parts;
    for (; item && item->parent(); item = item->parent())
        parts.prepend(item->text(0));
    return parts.join(u'\\');
}

} // namespace

QStringList keyComponents(const QString &lastKey)
{
    QStringList parts = lastKey.split(u'\\', Qt::SkipEmptyParts);
    // regedit itself writes "Computer\" (or "My Computer\") in front of the hive
    if (!parts.isEmpty() && !parts.first().startsWith(QStringLiteral("HK"), Qt::CaseInsensitive))
        parts.removeFirst();
    if (!parts.isEmpty() && parts.first().compare(u"HKCU", Qt::CaseInsensitive) == 0)
        parts.first() = QStringLiteral("HKEY_CURRENT_USER");
    return parts;
}

QString typeName(const platform::RegistryValue &value)
{
    using Type = platform::RegistryValue::Type;
    if (value.type == Type::String)
        return QStringLiteral("REG_SZ");
    if (value.type == Type::DWord)
        return QStringLiteral("REG_DWORD");
    const QString prefix = value.text.section(u':', 0, 0).toLower();
    if (prefix == u"hex")
        return QStringLiteral("REG_BINARY");
    if (prefix == u"hex(2)")
        return QStringLiteral("REG_EXPAND_SZ");
    if (prefix == u"hex(7)")
        return QStringLiteral("REG_MULTI_SZ");
    if (prefix == u"hex(b)")
        return QStringLiteral("REG_QWORD");
    return QStringLiteral("REG_NONE");
}

QString dataText(const platform::RegistryValue &value)
{
    using Type = platform::RegistryValue::Type;
    if (value.type == Type::String)
        return value.text;
    if (value.type == Type::DWord)
        return QStringLiteral("0x%1 (%2)").arg(value.dword, 8, 16, QChar(u'0')).arg(value.dword);
    return value.text.section(u':', 1);
}

RegeditWindow::RegeditWindow(const platform::RegistryData &data, const QString &note, QWidget *parent)
    : QMainWindow(parent), data_(data)
{
    setWindowTitle(tr("Registry Editor"));
    auto *splitter = new QSplitter(this);
    tree_ = new QTreeWidget(splitter);
    tree_->setHeaderHidden(true);
    tree_->setAccessibleName(QStringLiteral("Keys"));
    values_ = new QTableWidget(0, 3, splitter);
    values_->setAccessibleName(QStringLiteral("Values"));
    values_->setHorizontalHeaderLabels({tr("Name"), tr("Type"), tr("Data")});
    values_->verticalHeader()->hide();
    values_->horizontalHeader()->setStretchLastSection(true);
    values_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    values_->setSelectionBehavior(QAbstractItemView::SelectRows);
    values_->setShowGrid(false);
    splitter->setStretchFactor(1, 2);
    setCentralWidget(splitter);

    computer_ = new QTreeWidgetItem(tree_, {kComputer});
    // (parent, case-folded name) -> item: each key costs its own length.
    QHash<std::pair<const QTreeWidgetItem *, QString>, QTreeWidgetItem *> nodes;
    for (const platform::RegistryKey &key : data_.keys()) {
        QTreeWidgetItem *node = computer_;
        for (const QString &part : key.path.split(u'\\', Qt::SkipEmptyParts)) {
            QTreeWidgetItem *&next = nodes[{node, part.toCaseFolded()}];
            if (!next)
                next = new QTreeWidgetItem(node, {part});
            node = next;
        }
    }
    tree_->sortItems(0, Qt::AscendingOrder);
    computer_->setExpanded(true);

    pathLabel_ = new QLabel(this);
    statusBar()->addWidget(pathLabel_, 1);
    if (!note.isEmpty()) {
        auto *noteLabel = new QLabel(note, this);
        noteLabel->setToolTip(platform::RegistryFilePath() + u'\n' + data_.problems().join(u'\n'));
        statusBar()->addPermanentWidget(noteLabel);
    }
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { showValues(current); });
    tree_->setCurrentItem(computer_);
    resize(760, 460);
}

QString RegeditWindow::selectKey(const QString &lastKey)
{
    QTreeWidgetItem *node = computer_;
    for (const QString &part : keyComponents(lastKey)) {
        QTreeWidgetItem *next = child(node, part);
        if (!next)
            break;
        node = next;
    }
    for (QTreeWidgetItem *up = node->parent(); up; up = up->parent())
        up->setExpanded(true);
    node->setExpanded(true);
    tree_->setCurrentItem(node);
    tree_->scrollToItem(node);
    return selectedPath();
}

QString RegeditWindow::selectedPath() const
{
    const QTreeWidgetItem *item = tree_->currentItem();
    return pathOf(item);
}

void RegeditWindow::showValues(QTreeWidgetItem *item)
{
    values_->setRowCount(0);
    const QString path = pathOf(item);
    pathLabel_->setText(path.isEmpty() ? kComputer : kComputer + u'\\' + path);
    const platform::RegistryKey *key = path.isEmpty() ? nullptr : data_.find(path);
    if (!key)
        return;
    for (const platform::RegistryValue &value : key->values) {
        const int row = values_->rowCount();
        values_->insertRow(row);
        values_->setItem(row, 0, new QTableWidgetItem(value.name.isEmpty() ? tr("(Default)") : value.name));
        values_->setItem(row, 1, new QTableWidgetItem(typeName(value)));
        values_->setItem(row, 2, new QTableWidgetItem(dataText(value)));
    }
    values_->resizeColumnToContents(0);
    values_->resizeColumnToContents(1);
}

StartState loadStartState()
{
    StartState state;
    const QString file = platform::RegistryFilePath();
    const platform::FileSnapshot snapshot = platform::readFileSnapshot(file);
    if (snapshot.state == platform::FileSnapshot::State::Unreadable) {
        state.note = QObject::tr("Cannot read %1: %2").arg(file, snapshot.error);
        return state;
    }
    state.data = platform::RegistryData::parse(snapshot.data);
    if (!state.data.problems().isEmpty())
        state.note = QObject::tr("%n line(s) could not be read (%1)", nullptr, int(state.data.problems().size()))
                         .arg(state.data.problems().first());

    platform::Registry reg;
    if (reg.OpenKey(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit"), false)
        && reg.ValueExists(QStringLiteral("LastKey"))) {
        try {
            state.lastKey = reg.ReadString(QStringLiteral("LastKey"));
        } catch (const platform::ERegistryException &) {
            // A LastKey of another type opens at the top, as if there were none.
        }
    }
    return state;
}

} // namespace regedit
