#include "widgets/singleline.h"

#include <QLineEdit>
#include <QValidator>
#include <algorithm>

namespace platform {

namespace {

bool isBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
           c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

bool hasBreak(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), isBreak);
}

struct Change {
    QString text;
    qsizetype cursor; // just behind what was kept of the insertion
};

Change keepOneLine(const QString &before, const QString &after)
{
    // What the change kept of the old text lies at both ends; a line break can only
    // be in the middle, which is what arrived.
    const qsizetype limit = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < limit && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < limit - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;

    QString line;
    for (const QChar c : after.mid(prefix, after.size() - prefix - suffix)) {
        if (!isBreak(c))
            line += c;
        else if (!line.isEmpty())
            break;
    }
    return {after.left(prefix) + line + after.right(suffix), prefix + line.size()};
}

// Sees every change of the edit before it shows, and may rewrite it.
class SingleLineValidator final : public QValidator {
public:
    explicit SingleLineValidator(QLineEdit *edit) : QValidator(edit), last_(edit->text()) {}

    State validate(QString &input, int &pos) const override
    {
        if (hasBreak(input)) {
            const Change change = keepOneLine(hasBreak(last_) ? QString() : last_, input);
            input = change.text;
            pos = int(change.cursor);
        }
        last_ = input;
        return Acceptable;
    }

private:
    mutable QString last_; // the edit's text before the change being validated
};

} // namespace

QString singleLineChange(const QString &before, const QString &after)
{
    return keepOneLine(hasBreak(before) ? QString() : before, after).text;
}

void KeepSingleLine(QLineEdit *edit)
{
    edit->setValidator(new SingleLineValidator(edit));
}

} // namespace platform
