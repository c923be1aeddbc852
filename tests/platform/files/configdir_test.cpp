/*
 * Checks how the config directory is chosen from three environment variables, and how a bare file
 * name becomes a path inside it. Each row installs its own variables through a scoped object,
 * calls the function under test while they hold, and gets the old environment back before the next
 * row.
 */
#include "files/configdir.h"

#include <QByteArray>
#include <QDir>
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

// Sets the variables for one case and puts back what they were.
class Environment {
public:
    // A null argument unsets the variable, while "" sets it to an empty value; the rows below tell
    // the two apart.
    Environment(const char *own, const char *xdg, const char *home)
    {
        set("LINTARO_CONFIG_DIR", own);
        set("XDG_CONFIG_HOME", xdg);
        set("HOME", home);
    }
    ~Environment()
    {
        for (const auto &[name, value] : saved_) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;

private:
    void set(const char *name, const char *value)
    {
        // The old state must be recorded before the change. nullopt stands for unset, so a
        // variable that was empty comes back empty.
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    std::vector<std::pair<const char *, std::optional<QByteArray>>> saved_;
};

TEST(ConfigDir, OursThenXdgThenHome)
{
    // The first row loses "cfg/.." and the final slash and gets no "/lintaro" appended, unlike the
    // XDG and HOME rows.
    const struct { const char *name, *own, *xdg, *home, *dir; } rows[] = {
        {"our variable, cleaned", "/srv/cfg/../lintaro-test/", "/xdg", "/home/u", "/srv/lintaro-test"},
        {"our variable empty", "", "/xdg/", "/home/u", "/xdg/lintaro"},
        {"XDG_CONFIG_HOME", nullptr, "/xdg", "/home/u", "/xdg/lintaro"},
        {"XDG_CONFIG_HOME relative, which XDG says to ignore", nullptr, "rel/xdg", "/home/u",
         "/home/u/.config/lintaro"},
        {"XDG_CONFIG_HOME empty", nullptr, "", "/home/u", "/home/u/.config/lintaro"},
        {"neither", nullptr, nullptr, "/home/u", "/home/u/.config/lintaro"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const Environment env(row.own, row.xdg, row.home);
        EXPECT_EQ(platform::ConfigDir(), QString::fromUtf8(row.dir));
    }
}

TEST(ConfigDir, FilePathsTakeBareNamesOnly)
{
    const Environment env("/cfg", nullptr, "/home/u");
    // "..." is an ordinary file name, so only "." and ".." are refused among the dotted ones.
    const struct { const char *name, *path; } rows[] = {
        {"PINGINI.ini", "/cfg/PINGINI.ini"}, {"...", "/cfg/..."}, {".hidden", "/cfg/.hidden"},
        {"", ""}, {".", ""}, {"..", ""}, {"../PINGINI.ini", ""}, {"sub/PINGINI.ini", ""}, {"/etc/passwd", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::ConfigFilePath(QString::fromUtf8(row.name)), QString::fromUtf8(row.path));
    }
}

} // namespace
