#pragma once
// Settings files with the Windows profile semantics: section and key names compare
// case-insensitively, the first matching section and key win, the file's order and
// every line not understood (comments, foreign text, invalid UTF-8) are kept.
#include "files/storedtext.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// One INI file's text, parsed once. Works on bytes so that whatever an edit does not
// change is written back exactly as it was read. Names and values that are not valid
// UTF-8 read as Windows-1252 (files copied from the Windows program); a UTF-16 file is
// read and written back as UTF-16.
// The index holds 8 bytes a section or key line and a table slot for each name, and
// refers to the text by offset, so that a file of millions of lines costs a few times
// its size and a read costs the same in a file of ten lines as in one of ten million.
// A document never changes: an edit gives the file's new bytes, to be parsed again
// when they are read.
class IniDocument : public StoredLines {
public:
    [[nodiscard]] static IniDocument parse(const QByteArray &file);

    // The value as stored: surrounding blanks dropped, then one pair of enclosing quotes.
    [[nodiscard]] std::optional<QString> value(const QString &section, const QString &ident) const;
    // The bytes after '=' as they stand in the text, surrounding blanks dropped.
    [[nodiscard]] std::optional<QByteArray> rawValue(const QString &section, const QString &ident) const;
    // Key names of the first matching section in file order, each name once.
    [[nodiscard]] QStringList keys(const QString &section) const;
    [[nodiscard]] bool hasSection(const QString &section) const;
    // Section names in file order, each once.
    [[nodiscard]] QStringList sections() const;

    // The edits give the file's new bytes, or nothing when the file stays as it is.
    // Callers check the entry with checkEntry() and the file with unwritable() first.
    // A key that already holds this value keeps its bytes.
    [[nodiscard]] std::optional<QByteArray> withValue(const QString &section, const QString &ident,
                                                      const QString &value) const;
    // The first section of that name holds "0", "1", ... with `values`, where its keys
    // stood; its header, comments and foreign lines stay, and a value that was stored
    // before is written with the bytes it had. Later copies, which no read sees, stay
    // as they are, as the profile functions leave them.
    [[nodiscard]] std::optional<QByteArray> withSection(const QString &section, const QStringList &values) const;

    // Why this entry cannot be stored without changing the file's structure, or empty.
    // Line breaks would inject lines; '=' or a leading '[' / ';' would change what the key is.
    [[nodiscard]] static QString checkEntry(const QString &section, const QString &ident,
                                            const QString &value);

private:
    explicit IniDocument(const QByteArray &file) : StoredLines(file) {}

    // A section header or key line; every other line is only text.
    struct Entry {
        uint32_t start;         // of the line in text_
        uint32_t section : 1;   // else a key
        uint32_t first : 1;     // the one a read finds: first section of its name, first key in it
        uint32_t owner : 30;    // a key's section header
    };
    [[nodiscard]] QByteArrayView nameBytes(const Entry &e) const;
    [[nodiscard]] static uint32_t keyHash(uint32_t header, uint32_t nameHash);
    [[nodiscard]] uint32_t findSection(const QString &section) const;
    [[nodiscard]] uint32_t findKey(const QString &section, const QString &ident) const;
    // The entries of a section: from its header to the next header.
    [[nodiscard]] uint32_t sectionEnd(uint32_t header) const;
    [[nodiscard]] qsizetype entryEnd(uint32_t entry) const;
    [[nodiscard]] QByteArray withNewSection(const QString &section, const QList<QByteArray> &keyLines) const;

    std::vector<Entry> entries_;
    IdTable sections_;      // first header of each folded section name
    IdTable keys_;          // first key of each folded name within the first copy of its section
};

// TIniFile: one object per access. Every read sees the file on disk as it is (parsed
// again only when it changed since the last parse); every write replaces it
// atomically under its lock, merged into what is on disk at that moment.
class IniFile {
public:
    // A bare file name in ConfigDir(); a name with a path part raises EIniFileException.
    explicit IniFile(const QString &bareName);

    [[nodiscard]] QString ReadString(const QString &section, const QString &ident,
                                     const QString &defaultValue) const;
    // Plain signed decimal within int32; anything else gives the default.
    [[nodiscard]] int32_t ReadInteger(const QString &section, const QString &ident,
                                      int32_t defaultValue) const;
    [[nodiscard]] QStringList ReadSection(const QString &section) const;

    // Raise EIniFileException "Unable to write to <file>: <reason>"; the file is then unchanged.
    void WriteString(const QString &section, const QString &ident, const QString &value);
    // The section then holds exactly `values` under the keys "0", "1", ... (as erasing it
    // and writing each value would, but in its old place and with the comments in it),
    // as one replacement of the file: no crash or second writer sees half a list.
    void RewriteSection(const QString &section, const QStringList &values);

private:
    [[nodiscard]] std::shared_ptr<const IniDocument> load() const;
    // Writes what `edit` gives for the file as it is under the lock (nothing means no change).
    void update(const QString &reasonIfInvalid,
                const std::function<std::optional<QByteArray>(const IniDocument &)> &edit);

    QString path_;
};

// Strict decimal conversion shared by the settings reads: optional sign, digits, int32 range.
[[nodiscard]] std::optional<int32_t> parseDecimalInt32(const QString &text);

} // namespace platform
