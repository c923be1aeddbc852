// The texts live in a data file in the program's data folder, found from the library's place: blocks that start with a
// header line "[<help id> <kind>]", the text being the lines up to the next header.
#include "Brannoc.h"

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

const char DataFileName[] = "Brannoc.txt";

using TextTable = std::map<std::pair<int32_t, int32_t>, std::string>;

std::string dataFilePath()
{
    if (const char *own = getenv("LINTARO_HELPTEXT_FILE"); own && *own)
        return own;
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&GetHelpText), &info) == 0 || !info.dli_fname)
        return DataFileName;
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return DataFileName;
    return path.substr(0, slash + 1) + LINTARO_LIB_TO_DATA "/" + DataFileName;
}

bool parseHeader(const std::string &line, int32_t &id, int32_t &kind)
{
    if (line.size() < 5 || line.front() != '[' || line.back() != ']')
        return false;
    const std::string inner = line.substr(1, line.size() - 2);
    try {
        size_t used = 0;
        const long long a = std::stoll(inner, &used);
        size_t used2 = 0;
        const long long b = std::stoll(inner.substr(used), &used2);
        if (used + used2 != inner.size() || a < INT32_MIN || a > INT32_MAX || b < INT32_MIN || b > INT32_MAX)
            return false;
        id = int32_t(a);
        kind = int32_t(b);
        return true;
    } catch (...) {
        return false;
    }
}

TextTable load()
{
    TextTable table;
    std::ifstream in(dataFilePath(), std::ios::binary);
    std::string line;
    std::string *current = nullptr;
    bool first = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        int32_t id = 0, kind = 0;
        if (parseHeader(line, id, kind)) {
            current = &table[{id, kind}];
            current->clear();
            first = true;
            continue;
        }
        if (!current)
            continue;
        if (!first)
            *current += "\r\n";
        *current += line;
        first = false;
    }
    for (auto &[key, text] : table) {
        while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
            text.resize(text.size() - 2); // blank lines between blocks
    }
    return table;
}

// Loaded once; the strings never move afterwards, so their pointers stay valid.
const TextTable &texts()
{
    static const TextTable table = load();
    return table;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const char *GetHelpText(int32_t HelpId, int32_t Kind)
{
    try {
        const TextTable &table = texts();
        const auto it = table.find({HelpId, Kind});
        return it == table.end() ? nullptr : it->second.c_str();
    } catch (...) {
        return nullptr;
    }
}
