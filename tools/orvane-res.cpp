// orvane-res: adds, replaces, lists and extracts the resources appended to an executable.
//
//   orvane-res attach EXE [--strings FILE] [--rcdata-id ID FILE]... [--rcdata-name NAME FILE]...
//   orvane-res list EXE
//   orvane-res extract EXE (--rcdata-id ID | --rcdata-name NAME | --string ID) OUT
//
// The string table file holds one text per line: the id, a tab, the text (UTF-8;
// "\n" stands for a line feed and "\\" for a backslash). The executable is rewritten
// through a temporary file and a rename, keeping its mode.

#include "platform/ResourceArchive.h"
#include "platform/Text.h"
#include "tools/ToolSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using platform::ResourceArchive;
using platform::ResourceEntry;
using platform::ResourceKind;

namespace {

// Each subcommand loads the executable through tools::ReadProgramOrFail, which yields an image and
// a ResourceArchive. Attach changes the archive in memory, appends its serialized form to the
// image and replaces the file, while List and Extract only read the archive. The handlers get the
// whole command line, so argv[2] is the executable and their own options start at argv[3]. Code
// after tools::Fail and tools::Usage relies on those calls not returning.
constexpr char kUsage[] =
    "usage: orvane-res attach EXE [--strings FILE] [--rcdata-id ID FILE]... [--rcdata-name NAME FILE]...\n"
    "       orvane-res list EXE\n"
    "       orvane-res extract EXE (--rcdata-id ID | --rcdata-name NAME | --string ID) OUT\n";

// Works in one pass and consumes a backslash with the character after it, so two backslashes
// followed by n give a backslash and an n, not a line feed. Any other escaped character stands for
// itself.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            out += text[i] == 'n' ? '\n' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

void PutStrings(ResourceArchive& archive, const std::string& path)
{
    std::ifstream in(platform::PathFromUtf8(path));
    if (!in)
        tools::Fail(path, "cannot be read");
    std::string line;
    // Counts skipped lines too, so the number in an error matches the line in the file.
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        // A # marks a comment only in the first column.
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first tab separates; later ones belong to the text.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            tools::Fail(path, "line " + std::to_string(lineNumber) + " has no tab after the id");
        const int32_t id = tools::ParseInt(line.substr(0, tab), path);
        const std::string text = Unescape(line.substr(tab + 1));
        // The bytes are stored without a terminator, and nothing after the tab gives an empty
        // entry.
        archive.Put({ResourceKind::String, id, {}, std::vector<uint8_t>(text.begin(), text.end())});
    }
}

int Attach(int argc, char** argv)
{
    // EXE alone is enough: the file is then rewritten with the archive it already had.
    if (argc < 3)
        tools::Usage("orvane-res attach EXE [--strings FILE] [--rcdata-id ID FILE]... [--rcdata-name NAME FILE]...");
    const std::string exe = argv[2];
    tools::LauncherFile program = tools::ReadProgramOrFail(platform::PathFromUtf8(exe));
    std::vector<uint8_t>& file = program.image;
    platform::ResourceArchive& archive = program.archive;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--strings" && i + 1 < argc) {
            PutStrings(archive, argv[++i]);
        } else if (option == "--rcdata-id" && i + 2 < argc) {
            // The bound i + 2 < argc covers both values: in "attach EXE --rcdata-id 5", argc is 5
            // and i is 3, so the option is reported as incomplete.
            const int32_t id = tools::ParseInt(argv[i + 1], exe);
            archive.Put({ResourceKind::RcDataById, id, {}, tools::ReadInputOrFail(argv[i + 2])});
            i += 2;
        } else if (option == "--rcdata-name" && i + 2 < argc) {
            archive.Put({ResourceKind::RcDataByName, 0, argv[i + 1], tools::ReadInputOrFail(argv[i + 2])});
            i += 2;
        } else {
            tools::Usage("orvane-res attach: unknown or incomplete option " + option);
        }
    }
    // Serialized only after the last option, so a bad option or unreadable input leaves the
    // executable untouched.
    const auto tail = archive.Serialize();
    file.insert(file.end(), tail.begin(), tail.end());
    tools::ReplaceFileKeepingMode(platform::PathFromUtf8(exe), file);
    return 0;
}

int List(int argc, char** argv)
{
    if (argc != 3)
        tools::Usage("orvane-res list EXE");
    const ResourceArchive archive = tools::ReadProgramOrFail(platform::PathFromUtf8(argv[2])).archive;
    for (const auto& entry : archive.Entries()) {
        switch (entry.kind) {
        case ResourceKind::RcDataById: std::cout << "rcdata-id " << entry.id; break;
        case ResourceKind::RcDataByName: std::cout << "rcdata-name " << entry.name; break;
        case ResourceKind::String: std::cout << "string " << entry.id; break;
        }
        // The size counts bytes, not characters, which differ for non-ASCII strings.
        std::cout << "\t" << entry.data.size() << " bytes\n";
    }
    return 0;
}

int Extract(int argc, char** argv)
{
    if (argc != 6)
        tools::Usage("orvane-res extract EXE (--rcdata-id ID | --rcdata-name NAME | --string ID) OUT");
    const ResourceArchive archive = tools::ReadProgramOrFail(platform::PathFromUtf8(argv[2])).archive;
    const std::string kind = argv[3];
    // Stays null for an unknown option as well as for a missing resource, so both end in the same
    // error.
    const ResourceEntry* entry = nullptr;
    if (kind == "--rcdata-id")
        entry = archive.FindRcData(tools::ParseInt(argv[4], argv[2]));
    else if (kind == "--rcdata-name")
        entry = archive.FindRcData(argv[4]);
    else if (kind == "--string")
        entry = archive.FindString(tools::ParseInt(argv[4], argv[2]));
    if (!entry)
        tools::Fail(argv[2], std::string("has no resource ") + argv[4]);
    // A string comes out unescaped, with real line feeds, not as a string table line.
    tools::WriteFileAtomically(platform::PathFromUtf8(argv[5]), entry->data);
    return 0;
}

} // namespace

int main(int systemArgc, char** systemArgv)
{
    tools::Arguments arguments(systemArgc, systemArgv);
    constexpr tools::Subcommand kCommands[] = {{"attach", &Attach}, {"list", &List}, {"extract", &Extract}};
    return tools::RunSubcommand(arguments.Count(), arguments.Values(), "orvane-res", kCommands, kUsage);
}
