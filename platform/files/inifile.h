#pragma once
// Settings files with the Windows profile semantics: section and key names compare
// case-insensitively, the first matching section and key win, the file's order and
// every line not understood (comments, foreign text, invalid UTF-8) are kept.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// The lines of one INI text. Works on bytes so that whatever it does not change
// is written back exactly as it was read. Names and values that are not valid
// UTF-8 read as Windows-1252 (files copied from the Windows program).
// Lookups go through an index built with each parse or change, so a read costs
// the same in a file of ten lines as in one of ten thousand.
class IniDocument {
public:
    [[nodiscard]] static IniDocument parse(const QByteArray &text);
    [[nodiscard]] QByteArray serialize() const;

    // The value as stored: surrounding blanks dropped, then one pair of enclosing quotes.
    [[nodiscard]] std::optional<QString> value(const QString &section, const QString &ident) const;
    // The bytes after '=' as they stand in the file, surrounding blanks dropped.
    [[nodiscard]] std::optional<QByteArray> rawValue(const QString &section, const QString &ident) const;
    // Key names of the first matching section in file order, each name once.
    [[nodiscard]] QStringList keys(const QString &section) const;
    [[nodiscard]] bool hasSection(const QString &section) const;
    // Section names in file order, each once.
    [[nodiscard]] QStringList sections() const;

    // Callers check the entry with checkEntry() first; a rejected entry is not written.
    // A key that already holds this value keeps its bytes. Returns whether anything changed.
    bool setValue(const QString &section, const QString &ident, const QString &value);
    // Removes every section of that name, so that no older copy comes back to the reads.
    // Returns whether there was one.
    bool eraseSection(const QString &section);
    // The section's keys become "0", "1", ... holding `values`, where the first copy's
    // keys stood; the keys of later copies go. Header, comments and foreign lines stay,
    // and a value that was stored before is written with the bytes it had.
    void replaceSection(const QString &section, const QStringList &values);

    // Why this entry cannot be stored without changing the file's structure, or empty.
    // Line breaks would inject lines; '=' or a leading '[' / ';' would change what the key is.
    [[nodiscard]] static QString checkEntry(const QString &section, const QString &ident,
                                            const QString &value);

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        QByteArray text;    // without its line end
        QByteArray eol;     // "\n", "\r\n" or "" for a last line without one
        Kind kind = Kind::Other;
        QString name;       // section or key name, trimmed
        QString value;      // key value, unquoted
    };
    // The first section of each name, with its keys.
    struct SectionIndex {
        qsizetype header = 0;
        qsizetype lastKey = 0;                  // the header when it has no keys
        qsizetype firstKey = -1;
        QHash<QString, qsizetype> keyLines;     // case-folded name -> first line
        QStringList keyNames;                   // file order, each once
    };
    static Line parseLine(const QByteArray &text, const QByteArray &eol);
    [[nodiscard]] const SectionIndex *findSection(const QString &section) const;
    [[nodiscard]] qsizetype findKey(const QString &section, const QString &ident) const;
    void reindex();
    void appendSection(const QString &section, const QList<QByteArray> &keyLines);
    void terminateLastLine();

    QList<Line> lines_;
    QByteArray eol_ = "\n";
    QByteArray bom_;
    QList<SectionIndex> sections_;
    QHash<QString, qsizetype> sectionIndex_;  // case-folded name -> sections_ entry
};

// TIniFile: one object per access. Every read sees the file on disk as it is (parsed
// again only when it changed since the last parse); every write replaces it
// atomically under its lock, merged into what is on disk at that moment.
class IniFile {
public:
    // A bare file name in ConfigDir(); a name with a path part raises EIniFileException.
    explicit IniFile(const QString &bareName);

    [[nodiscard]] const QString &FileName() const { return path_; }

    [[nodiscard]] QString ReadString(const QString &section, const QString &ident,
                                     const QString &defaultValue) const;
    // Plain signed decimal within int32; anything else gives the default.
    [[nodiscard]] int32_t ReadInteger(const QString &section, const QString &ident,
                                      int32_t defaultValue) const;
    [[nodiscard]] QStringList ReadSection(const QString &section) const;

    // Raise EIniFileException "Unable to write to <file>: <reason>"; the file is then unchanged.
    void WriteString(const QString &section, const QString &ident, const QString &value);
    void EraseSection(const QString &section);
    // The section then holds exactly `values` under the keys "0", "1", ... (as erasing it
    // and writing each value would, but in its old place and with the comments in it),
    // as one replacement of the file: no crash or second writer sees half a list.
    void RewriteSection(const QString &section, const QStringList &values);

private:
    [[nodiscard]] std::shared_ptr<const IniDocument> load() const;
    void update(const QString &reasonIfInvalid, const std::function<bool(IniDocument &)> &change);

    QString path_;
};

// Strict decimal conversion shared by the settings reads: optional sign, digits, int32 range.
[[nodiscard]] std::optional<int32_t> parseDecimalInt32(const QString &text);

} // namespace platform
