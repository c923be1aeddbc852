/*
 * Turns a parsed registry file into a browsable window. loadStartState reads and parses the file
 * and picks out the note and the last key; the window takes over the data and builds a
 * KeyTreeModel from it, whose nodes refer to keys by their index in that data. Node numbers travel
 * through Qt as the internal id of each QModelIndex. A change of the current tree item, by the
 * user or by selectKey, leads to showValues, which refills the path label and the table.
 */
#include "regeditwindow.h"

#include "files/atomicfile.h"
#include "files/storedtext.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeView>

#include <algorithm>
#include <vector>

namespace regedit {

const QString kComputer = QStringLiteral("Computer");

// The keys as a tree of path components under "Computer", built once from the file's
// keys: 20 bytes a node, its name in one shared string, and each node's children
// sorted the first time they are shown. A tree of items would cost a widget item and
// a sort of the whole tree for each of a million keys.
class KeyTreeModel : public QAbstractItemModel {
public:
    static constexpr uint32_t kNone = platform::IdTable::kNone;

    explicit KeyTreeModel(const platform::RegistryData &data, QObject *parent)
        : QAbstractItemModel(parent)
    {
        // "Computer" has to be the first node added: the rest of the class takes node 0 for the
        // root.
        addNode(kNone, kComputer);
        // Each path is walked from the root and missing components are added on the way. "A\B"
        // alone makes nodes A and B, and A keeps key -1 until a path "A" of its own turns up.
        // Paths that differ only in letter case meet in one node, which then holds the later key's
        // index.
        for (qsizetype i = 0; i < data.keyCount(); ++i) {
            const QString path = data.keyPath(i);
            uint32_t node = 0;
            for (const QStringView part : QStringView(path).split(u'\\', Qt::SkipEmptyParts)) {
                const uint32_t next = child(node, part);
                node = next != kNone ? next : addNode(node, part);
            }
            nodes_[node].key = int32_t(i);
        }
        // Children in one array, each node's in a run of its own.
        std::vector<uint32_t> count(nodes_.size() + 1, 0);
        // Counts are stored one place to the right, ready for the running sum below. Node 0 is
        // left out because it has no parent.
        for (uint32_t n = 1; n < nodes_.size(); ++n)
            ++count[nodes_[n].parent + 1];
        firstChild_.assign(nodes_.size() + 1, 0);
        // With nodes 1 and 3 under node 0 and node 2 under node 1, count is 0,2,1,0,0 and
        // firstChild_ becomes 0,2,3,3,3: node 0 owns places 0 and 1, node 1 owns place 2, the
        // others own nothing.
        for (size_t n = 0; n < nodes_.size(); ++n)
            firstChild_[n + 1] = firstChild_[n] + count[n + 1];
        children_.resize(nodes_.size() - 1);
        // The next free place of each run. It is a copy, because firstChild_ must keep the starts;
        // the example above fills children_ with 1,3,2.
        std::vector<uint32_t> filled(firstChild_.begin(), firstChild_.end() - 1);
        for (uint32_t n = 1; n < nodes_.size(); ++n)
            children_[filled[nodes_[n].parent]++] = n;
        sorted_.assign(nodes_.size(), false);
    }

    [[nodiscard]] uint32_t nodeOf(const QModelIndex &index) const
    {
        return index.isValid() ? uint32_t(index.internalId()) : kNone;
    }
    [[nodiscard]] QModelIndex indexOf(uint32_t node) const
    {
        // The root is answered apart: its parent is kNone, which must not be used as an index into
        // sorted_.
        if (node == 0)
            return createIndex(0, 0, quintptr(0));
        // A node's row is meaningless until its siblings are sorted, so the sort comes before the
        // row is read.
        sortChildren(nodes_[node].parent);
        return createIndex(int(nodes_[node].row), 0, quintptr(node));
    }
    [[nodiscard]] QStringView name(uint32_t node) const
    {
        return QStringView(names_).sliced(nodes_[node].nameAt, nodes_[node].nameLength);
    }
    // The key's path from its hive down, as the tree spells it; empty for "Computer".
    [[nodiscard]] QString path(uint32_t node) const
    {
        QStringList parts;
        for (; node != kNone && node != 0; node = nodes_[node].parent)
            parts.prepend(name(node).toString());
        return parts.join(u'\\');
    }
    // Accepts kNone, so that showValues can pass on the node of an invalid index and get "no key"
    // back.
    [[nodiscard]] int32_t key(uint32_t node) const { return node == kNone ? -1 : nodes_[node].key; }
    [[nodiscard]] uint32_t parentOf(uint32_t node) const { return nodes_[node].parent; }
    // The child of that name, compared case-insensitively, or kNone.
    [[nodiscard]] uint32_t child(uint32_t node, QStringView part) const
    {
        const QString folded = part.toString().toCaseFolded();
        // Different names can share a hash, so each candidate is checked for its parent and its
        // folded name.
        return index_.find(childHash(node, folded), [&](uint32_t c) {
            return nodes_[c].parent == node && name(c).toString().toCaseFolded() == folded;
        });
    }

    QModelIndex index(int row, int column, const QModelIndex &parent) const override
    {
        // Qt's invisible top level has a single row, "Computer".
        if (!parent.isValid())
            return row == 0 && column == 0 ? createIndex(0, 0, quintptr(0)) : QModelIndex();
        const uint32_t node = nodeOf(parent);
        if (column != 0 || row < 0 || row >= rowCount(parent))
            return {};
        // Rows count in sorted order, so the run must be sorted before a child is taken from it.
        sortChildren(node);
        return createIndex(row, 0, quintptr(children_[firstChild_[node] + uint32_t(row)]));
    }
    QModelIndex parent(const QModelIndex &index) const override
    {
        const uint32_t node = nodeOf(index);
        if (node == kNone || node == 0)
            return {};
        return indexOf(nodes_[node].parent);
    }
    int rowCount(const QModelIndex &parent) const override
    {
        if (!parent.isValid())
            return 1;
        const uint32_t node = nodeOf(parent);
        // The extra entry at the end of firstChild_ makes this difference work for the last node
        // too. No sorting is needed just to count.
        return int(firstChild_[node + 1] - firstChild_[node]);
    }
    int columnCount(const QModelIndex &) const override { return 1; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        return name(nodeOf(index)).toString();
    }

private:
    struct Node {
        uint32_t parent;
        uint32_t nameAt;
        uint16_t nameLength;    // a component has at most 255 characters
        int32_t key;            // among the file's keys, or -1 for a path above keys only
        uint32_t row;           // among its parent's children, once they are sorted
    };
    // Mixing in the parent keeps equal names under different keys apart. Insertion and lookup must
    // both pass the case-folded name, or they would not meet.
    static uint32_t childHash(uint32_t parent, QStringView folded)
    {
        return platform::hashText(folded) ^ ((parent + 1) * 0x9E3779B1u);
    }
    uint32_t addNode(uint32_t parent, QStringView part)
    {
        const auto id = uint32_t(nodes_.size());
        // The name's start is the length of names_ before the append below, so the two statements
        // must keep this order.
        nodes_.push_back(Node{parent, uint32_t(names_.size()), uint16_t(std::min<qsizetype>(part.size(), 0xffff)), -1, 0});
        names_ += part;
        if (parent != kNone)
            index_.insert(childHash(parent, part.toString().toCaseFolded()), id);
        return id;
    }
    // Sorts one node's children at most once. It is const because the view asks through const
    // methods, hence the mutable members. Node numbers stay as they are; only their places within
    // the run and their rows change.
    void sortChildren(uint32_t node) const
    {
        if (sorted_[node])
            return;
        sorted_[node] = true;
        const auto begin = children_.begin() + firstChild_[node];
        const auto end = children_.begin() + firstChild_[node + 1];
        std::stable_sort(begin, end, [this](uint32_t a, uint32_t b) {
            // Names equal but for letter case are ordered by exact comparison.
            const int order = name(a).compare(name(b), Qt::CaseInsensitive);
            return order != 0 ? order < 0 : name(a) < name(b);
        });
        // Records the inverse of children_, so that indexOf finds a row without searching the run.
        for (auto it = begin; it != end; ++it)
            nodes_[*it].row = uint32_t(it - begin);
    }

    mutable std::vector<Node> nodes_;
    QString names_;
    platform::IdTable index_;                   // (parent, folded name) -> node
    std::vector<uint32_t> firstChild_;          // node -> its run in children_; one more at the end
    mutable std::vector<uint32_t> children_;
    mutable std::vector<bool> sorted_;
};

QStringList keyComponents(const QString &lastKey)
{
    // "Computer\HKCU\Software" splits into three parts, loses the first, which does not begin with
    // "HK", and ends as HKEY_CURRENT_USER, Software. Empty parts from doubled or trailing
    // backslashes are dropped, and an empty path gives an empty list.
    QStringList parts = lastKey.split(u'\\', Qt::SkipEmptyParts);
    // regedit itself writes "Computer\" (or "My Computer\") in front of the hive
    if (!parts.isEmpty() && !parts.first().startsWith(QStringLiteral("HK"), Qt::CaseInsensitive))
        parts.removeFirst();
    // The tree is searched by full hive names, so this short form is spelled out; other short
    // forms stay as they are.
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
    // The type stands before the first colon: "hex(2):41,00" gives "hex(2)". A prefix not listed
    // below is shown as REG_NONE.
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
    // A value of 16 reads "0x00000010 (16)".
    if (value.type == Type::DWord)
        return QStringLiteral("0x%1 (%2)").arg(value.dword, 8, 16, QChar(u'0')).arg(value.dword);
    // Everything after the first colon, so the declared type is not shown again as data.
    return value.text.section(u':', 1);
}

RegeditWindow::RegeditWindow(platform::RegistryData data, const QString &note, QWidget *parent)
    : QMainWindow(parent), data_(std::move(data))
{
    setWindowTitle(tr("Registry Editor"));
    auto *splitter = new QSplitter(this);
    // Built from data_, not from the parameter, which has been moved from by now. The model's key
    // numbers are indexes into data_, so its keys must not be reordered or replaced while the
    // model lives.
    model_ = new KeyTreeModel(data_, this);
    tree_ = new QTreeView(splitter);
    tree_->setHeaderHidden(true);
    tree_->setAccessibleName(QStringLiteral("Keys"));
    tree_->setUniformRowHeights(true);
    tree_->setModel(model_);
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

    const QModelIndex computer = model_->indexOf(0);
    tree_->expand(computer);

    pathLabel_ = new QLabel(this);
    statusBar()->addWidget(pathLabel_, 1);
    if (!note.isEmpty()) {
        auto *noteLabel = new QLabel(note, this);
        constexpr qsizetype kShown = 20;
        // The tooltip lists at most 20 problems; with 23 of them a last line says that 3 more
        // exist.
        QStringList tip = data_.problems(kShown);
        if (data_.problemCount() > kShown)
            tip << tr("... and %n more", nullptr, int(data_.problemCount() - kShown));
        noteLabel->setToolTip(platform::RegistryFilePath() + u'\n' + tip.join(u'\n'));
        statusBar()->addPermanentWidget(noteLabel);
    }
    // Connected before the first setCurrentIndex below, so that this selection already fills the
    // path label.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { showValues(current); });
    tree_->setCurrentIndex(computer);
    resize(760, 460);
}

RegeditWindow::~RegeditWindow() = default;

QString RegeditWindow::selectKey(const QString &lastKey)
{
    uint32_t node = 0;
    // Stops at the first component the tree lacks, leaving the node reached so far. An empty path
    // stays on "Computer".
    for (const QString &part : keyComponents(lastKey)) {
        const uint32_t next = model_->child(node, part);
        if (next == KeyTreeModel::kNone)
            break;
        node = next;
    }
    // Opens the node and everything above it; the loop ends at the root, whose parent is kNone.
    for (uint32_t up = node; up != KeyTreeModel::kNone; up = model_->parentOf(up))
        tree_->expand(model_->indexOf(up));
    const QModelIndex index = model_->indexOf(node);
    // The change of the current item also brings up the key's values, through the connection made
    // in the constructor.
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index);
    return selectedPath();
}

QString RegeditWindow::selectedPath() const
{
    return model_->path(model_->nodeOf(tree_->currentIndex()));
}

void RegeditWindow::showValues(const QModelIndex &index)
{
    // Emptied before the early return below, so a path without a key of its own shows no values
    // left over from the previous one.
    values_->setRowCount(0);
    const uint32_t node = model_->nodeOf(index);
    const QString path = node == KeyTreeModel::kNone ? QString() : model_->path(node);
    pathLabel_->setText(path.isEmpty() ? kComputer : kComputer + u'\\' + path);
    const int32_t key = model_->key(node);
    if (key < 0)
        return;
    for (const platform::RegistryValue &value : data_.key(key).values) {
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
    // An unreadable file still gives a usable state: data stays as constructed and the note
    // carries the reason to the status bar.
    if (snapshot.state == platform::FileSnapshot::State::Unreadable) {
        state.note = QObject::tr("Cannot read %1: %2").arg(file, snapshot.error);
        return state;
    }
    state.data = platform::RegistryData::parse(snapshot.data);
    // There is room for one note, and a file that cannot be changed takes precedence over lines
    // that could not be read.
    if (!state.data.unwritable().isEmpty())
        state.note = QObject::tr("%1 cannot be changed: %2").arg(file, state.data.unwritable());
    else if (state.data.problemCount() > 0)
        state.note = QObject::tr("%n line(s) could not be read (%1)", nullptr, int(state.data.problemCount()))
                         .arg(state.data.problems(1).value(0));

    // From the parse at hand: the file may hold a million keys.
    const std::optional<platform::RegistryKey> applet = state.data.find(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit"));
    // Without this key lastKey stays empty and the window opens at "Computer". Should several
    // values match, the last one counts.
    if (applet) {
        for (const platform::RegistryValue &value : applet->values) {
            // A LastKey of another type opens at the top, as if there were none.
            if (value.name.compare(u"LastKey", Qt::CaseInsensitive) == 0
                && value.type == platform::RegistryValue::Type::String)
                state.lastKey = value.text;
        }
    }
    return state;
}

} // namespace regedit
