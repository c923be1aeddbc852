// settings_writer ini|reg ID COUNT [PAD]: COUNT writes of its own keys, then exits 0.
// Prints "writing" after the first write.
// With PAD every write carries a self-checking value "<n>:" + PAD copies of one letter.
#include "core/exceptions.h"
#include "files/inifile.h"
#include "files/registry.h"

#include <QString>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString id = QString::fromLocal8Bit(argv[2]);
    const int count = std::atoi(argv[3]);
    const int pad = argc > 4 ? std::atoi(argv[4]) : 0;
    // A write refused because the other writer held the lock past its second (a loaded
    // disk can take that long to flush) is reported and tried again: what the tests
    // look for is a write that is lost silently.
    int refusals = 0;
    for (int n = 0; n < count; ++n) {
        const QString key = pad ? QStringLiteral("gen") : id + u'_' + QString::number(n);
        const QString value = pad ? QString::number(n) + u':' + QString(pad, QChar(u'a' + n % 26))
                                  : QString::number(n);
        try {
            if (mode == u"ini") {
                platform::IniFile(QStringLiteral("PINGINI.ini")).WriteString(id, key, value);
            } else {
                platform::Registry reg;
                if (!reg.OpenKey(QStringLiteral("Software\\Writers\\") + id, true))
                    throw platform::ERegistryException("cannot open the key");
                reg.WriteString(key, value);
            }
        } catch (const platform::Exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            if (++refusals > 20)
                return 1;
            --n;
            continue;
        }
        if (n == 0) {
            // Tells a test that means to kill us mid-write that the writing has begun.
            std::puts("writing");
            std::fflush(stdout);
        }
    }
    return 0;
}
