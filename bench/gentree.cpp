// gentree: writes a deterministic game folder for the benchmarks.
//
//   gentree DIR --bytes N --files N [--big N] [--min-big BYTES] [--max-big BYTES]
//           [--kinds mixed|small|single|manifest] [--seed N]
//
// mixed: a tree of binaries, text, incompressible data and zeros, --big of its files
//        between --min-big and --max-big bytes (above the launcher's 9 MiB line), the
//        rest sharing what is left of --bytes;
// small: --files small files (64 to 2,048 bytes) of text and binary, for the quick check;
// single: one file of --bytes, in 4 MiB pieces of text, zeros, binary and zeros again
//         (it must decode quickly: it is there to show the memory an install needs);
// manifest: an installed game of --files empty files (hard links, a few hundred to an
//         inode) with its data.dat, and DIR.tree/files.xml listing them as the publisher
//         would, so that a quick check finds them all up to date: a large manifest
//         without the hours a real tree of that many files would take to publish.
// The same arguments always give the same bytes.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    uint64_t Below(uint64_t n) { return Next() % n; }
};

enum class Kind { Binary, Text, Noise, Zeros };

constexpr const char* kWords[] = {
    "the", "player", "sword", "of", "quest", "shadow", "realm", "guild", "fire", "stone", "spell", "mana",
    "orvane", "castle", "north", "river", "gold", "armor", "level", "skill", "damage", "heal", "potion", "map",
    "dragon", "keep", "gate", "tower", "night", "storm", "iron", "bow", "arrow", "shield", "rune", "scroll"};

void FillText(Random& random, std::vector<char>& out, size_t length)
{
    out.clear();
    while (out.size() < length) {
        const uint64_t count = 4 + random.Below(10);
        for (uint64_t i = 0; i < count; ++i) {
            const char* word = kWords[random.Below(std::size(kWords))];
            out.insert(out.end(), word, word + std::strlen(word));
            out.push_back(' ');
        }
        const std::string number = std::to_string(random.Below(100000));
        out.insert(out.end(), number.begin(), number.end());
        out.push_back('\n');
    }
    out.resize(length);
}

// Machine-code-like: short runs of a few common byte patterns among random bytes.
void FillBinary(Random& random, std::vector<char>& out, size_t length)
{
    static constexpr unsigned char kPatterns[][6] = {{0x48, 0x89, 0xe5, 0x00, 0x00, 0x00}, {0xe8, 0x00, 0x00, 0x00, 0x00, 0x90},
                                                     {0x8b, 0x45, 0xfc, 0x89, 0xc7, 0xc3}, {0x0f, 0x1f, 0x44, 0x00, 0x00, 0x55}};
    out.resize(length);
    size_t i = 0;
    while (i < length) {
        const uint64_t r = random.Next();
        if ((r & 3) == 0) {
            const auto& pattern = kPatterns[(r >> 2) & 3];
            for (size_t k = 0; k < 6 && i < length; ++k)
                out[i++] = static_cast<char>(pattern[k]);
        } else {
            const size_t n = 1 + ((r >> 4) & 7);
            for (size_t k = 0; k < n && i < length; ++k)
                out[i++] = static_cast<char>((r >> (8 + 8 * k)) & ((r & 4) ? 0xFF : 0x1F));
        }
    }
}

void FillNoise(Random& random, std::vector<char>& out, size_t length)
{
    out.resize(length);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint64_t r = random.Next();
        std::memcpy(out.data() + i, &r, 8);
    }
    for (; i < length; ++i)
        out[i] = static_cast<char>(random.Next());
}

const char* Extension(Kind kind)
{
    switch (kind) {
    case Kind::Binary: return ".bin";
    case Kind::Text: return ".txt";
    case Kind::Noise: return ".pak";
    case Kind::Zeros: return ".img";
    }
    return "";
}

// Writes a file in pieces of at most 8 MiB, so that big files need little memory;
// with several kinds, each piece is of the next kind.
void WriteFile(const fs::path& path, std::vector<Kind> kinds, uint64_t size, uint64_t seed, uint64_t pieceSize = 8u << 20)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
    Random random(seed);
    std::vector<char> piece;
    for (uint64_t left = size, index = 0; left > 0; ++index) {
        const size_t n = static_cast<size_t>(std::min(left, pieceSize));
        switch (kinds[index % kinds.size()]) {
        case Kind::Binary: FillBinary(random, piece, n); break;
        case Kind::Text: FillText(random, piece, n); break;
        case Kind::Noise: FillNoise(random, piece, n); break;
        case Kind::Zeros: piece.assign(n, 0); break;
        }
        if (std::fwrite(piece.data(), 1, n, out) != n) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
            std::exit(1);
        }
        left -= n;
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

// Share of the bytes by kind in a mixed tree: binaries 35%, text 30%, noise 20%, zeros 15%.
Kind MixedKind(uint64_t index)
{
    static constexpr Kind kCycle[20] = {Kind::Binary, Kind::Text, Kind::Noise, Kind::Binary, Kind::Text,
                                        Kind::Zeros,  Kind::Binary, Kind::Text, Kind::Noise, Kind::Binary,
                                        Kind::Text,  Kind::Zeros,  Kind::Binary, Kind::Text, Kind::Noise,
                                        Kind::Binary, Kind::Text,  Kind::Zeros, Kind::Binary, Kind::Noise};
    return kCycle[index % 20];
}

fs::path FolderFor(const fs::path& root, uint64_t index, uint64_t perFolder)
{
    if (index % 10 == 0)
        return root; // some files at the top
    char name[32];
    std::snprintf(name, sizeof name, "Data%02u/Sub%03u", static_cast<unsigned>((index / perFolder) % 7),
                  static_cast<unsigned>(index / perFolder));
    return root / name;
}

struct Options {
    fs::path dir;
    uint64_t bytes = 256ull << 20;
    uint64_t files = 256;
    uint64_t big = 0;
    uint64_t minBig = 10ull << 20;
    uint64_t maxBig = 24ull << 20;
    std::string kinds = "mixed";
    uint64_t seed = 1;
};

[[noreturn]] void Usage()
{
    std::fprintf(stderr, "gentree DIR --bytes N --files N [--big N] [--min-big B] [--max-big B] "
                         "[--kinds mixed|small|single|manifest] [--seed N]\n");
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options o;
    if (argc < 2)
        Usage();
    o.dir = argv[1];
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc)
            Usage();
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--kinds") {
            o.kinds = value;
            continue;
        }
        const uint64_t n = std::strtoull(value, nullptr, 10);
        if (key == "--bytes") o.bytes = n;
        else if (key == "--files") o.files = n;
        else if (key == "--big") o.big = n;
        else if (key == "--min-big") o.minBig = n;
        else if (key == "--max-big") o.maxBig = n;
        else if (key == "--seed") o.seed = n;
        else Usage();
    }
    if (o.kinds != "mixed" && o.kinds != "small" && o.kinds != "single" && o.kinds != "manifest")
        Usage();
    return o;
}

void MakeSmallTree(const Options& o)
{
    Random random(o.seed);
    for (uint64_t i = 0; i < o.files; ++i) {
        const fs::path folder = FolderFor(o.dir, i, 100);
        fs::create_directories(folder);
        const uint64_t size = 64 + random.Below(1985);
        const Kind kind = i % 2 ? Kind::Text : Kind::Binary;
        char name[48];
        std::snprintf(name, sizeof name, "%s_%06llu%s", i % 3 ? "item" : "Item", static_cast<unsigned long long>(i),
                      Extension(kind));
        WriteFile(folder / name, {kind}, size, o.seed * 1000003 + i);
    }
}

void MakeSingleFile(const Options& o)
{
    WriteFile(o.dir / "big.dat", {Kind::Text, Kind::Zeros, Kind::Binary, Kind::Zeros}, o.bytes, o.seed, 4u << 20);
}

[[noreturn]] void Fail(const fs::path& path, const std::error_code& error)
{
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.message().c_str());
    std::exit(1);
}

void MakeManifestTree(const Options& o)
{
    constexpr char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";
    constexpr uint64_t kLinksPerFile = 500; // far below any file system's link limit
    constexpr double kTimestamp = 46000.5; // a date in 2025, as the publisher writes it
    uint64_t bits;
    std::memcpy(&bits, &kTimestamp, sizeof bits);
    char timestamp[17];
    std::snprintf(timestamp, sizeof timestamp, "%016llX", static_cast<unsigned long long>(bits));

    fs::path tree = o.dir;
    tree += ".tree";
    fs::create_directories(tree);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
    fs::path shared;
    std::error_code error;
    for (uint64_t i = 0; i < o.files; ++i) {
        const fs::path folder = FolderFor(o.dir, i, 1000);
        fs::create_directories(folder);
        char name[48];
        std::snprintf(name, sizeof name, "%s_%07llu.dat", i % 3 ? "item" : "Item", static_cast<unsigned long long>(i));
        const fs::path file = folder / name;
        if (i % kLinksPerFile == 0) {
            shared = file;
            WriteFile(shared, {Kind::Zeros}, 0, 0);
        } else if (fs::create_hard_link(shared, file, error); error) {
            Fail(file, error);
        }
        std::string path = fs::relative(file, o.dir).generic_string();
        std::replace(path.begin(), path.end(), '/', '\\');
        xml += "<normal path=\"" + path + "\" size=\"14\" hash=\"" + kEmptyMd5 + "\" length=\"0\" timestamp=\"" +
               timestamp + "\"/>\n";
    }
    xml += "</files>\n";
    std::FILE* out = std::fopen((tree / "files.xml").c_str(), "wb");
    if (!out || std::fwrite(xml.data(), 1, xml.size(), out) != xml.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: %s\n", (tree / "files.xml").c_str(), std::strerror(errno));
        std::exit(1);
    }
    std::FILE* record = std::fopen((o.dir / "data.dat").c_str(), "wb");
    if (!record || std::fwrite(&kTimestamp, 1, sizeof kTimestamp, record) != sizeof kTimestamp || std::fclose(record) != 0) {
        std::fprintf(stderr, "%s: %s\n", (o.dir / "data.dat").c_str(), std::strerror(errno));
        std::exit(1);
    }
}

void MakeMixedTree(const Options& o)
{
    Random random(o.seed);
    const uint64_t big = std::min(o.big, o.files);
    std::vector<uint64_t> sizes;
    uint64_t bigBytes = 0;
    for (uint64_t i = 0; i < big; ++i) {
        sizes.push_back(o.minBig + random.Below(std::max<uint64_t>(o.maxBig - o.minBig, 1)));
        bigBytes += sizes.back();
    }
    // The small files: log-uniform weights between 1 and 2^22, scaled to what is left.
    const uint64_t small = o.files - big;
    const uint64_t left = o.bytes > bigBytes ? o.bytes - bigBytes : 0;
    std::vector<double> weights;
    double weightSum = 0;
    for (uint64_t i = 0; i < small; ++i) {
        weights.push_back(std::exp2(static_cast<double>(random.Below(22000)) / 1000.0));
        weightSum += weights.back();
    }
    // Small files stay at or below 9 MiB: what the cap takes goes to the others.
    constexpr double kCap = 9u << 20;
    std::vector<double> share(small, 0.0);
    double toShare = static_cast<double>(left);
    for (int pass = 0; pass < 8 && toShare >= 1.0 && weightSum > 0; ++pass) {
        double given = 0, nextWeights = 0;
        for (uint64_t i = 0; i < small; ++i) {
            if (share[i] >= kCap)
                continue;
            const double add = std::min(kCap - share[i], toShare * weights[i] / weightSum);
            share[i] += add;
            given += add;
            if (share[i] < kCap)
                nextWeights += weights[i];
        }
        toShare -= given;
        weightSum = nextWeights;
    }
    for (uint64_t i = 0; i < small; ++i)
        sizes.push_back(static_cast<uint64_t>(share[i]));
    for (uint64_t i = 0; i < sizes.size(); ++i) {
        const fs::path folder = FolderFor(o.dir, i, 40);
        fs::create_directories(folder);
        const Kind kind = i < big ? MixedKind(i * 7 + 1) : MixedKind(i);
        char name[48];
        std::snprintf(name, sizeof name, "%s_%05llu%s", i % 3 ? "file" : "File", static_cast<unsigned long long>(i),
                      Extension(kind));
        WriteFile(folder / name, {kind}, sizes[i], o.seed * 1000003 + i);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = Parse(argc, argv);
    fs::create_directories(o.dir);
    if (o.kinds == "small")
        MakeSmallTree(o);
    else if (o.kinds == "single")
        MakeSingleFile(o);
    else if (o.kinds == "manifest")
        MakeManifestTree(o);
    else
        MakeMixedTree(o);
    return 0;
}
