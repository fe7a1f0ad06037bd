#pragma once
// The embedded settings: the scrambled settings resource that the
// admin's tool `confector` writes into the launcher, the process-wide AppSettings,
// and data.dat, the launcher's only state file.
//
// Resource layout, after XOR with the scramble table (byte i with entry i % 512):
// six fields back to back, each a u16 little-endian count n followed by n UTF-16LE
// code units; in order spareText, updateAddress, shortcutName, the skipShortcut
// text, the spareSwitch text, gamePath. A switch is true unless its text is exactly "0".

#include "platform/Types.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr uint16_t kSettingsResourceId = 64832; // 0xFD40, raw data

struct Settings {
    UnicodeString spareText;
    UnicodeString updateAddress;
    UnicodeString shortcutName;
    UnicodeString gamePath;
    bool skipShortcut = false;
    bool spareSwitch = false;
    double lastUpdate = 0.0;

    Settings() = default;
    // Reads the raw data resource resourceId. When it is missing, or its counts run
    // past its end, shows the "No settings. Please use Confector.exe" box and then
    // raises platform::Exception(u"No resource!").
    Settings(uint16_t resourceId, double lastUpdate);
};

// The process-wide settings; empty until LoadSettings fills them.
extern Settings AppSettings;

// Fills AppSettings from resource kSettingsResourceId, then applies data.dat.
// Returns false on any error; never lets one escape.
bool LoadSettings();

// --- the resource format, shared with confector and the tests ---

inline constexpr size_t kScrambleTableSize = 512;
extern const std::array<uint8_t, kScrambleTableSize> kScrambleTable;

// The longest text a field can hold, in UTF-16 units.
inline constexpr size_t kMaxSettingsText = 0xFFFF;

// The six texts in resource order.
using SettingsFields = std::array<UnicodeString, 6>;

// XORs byte i with kScrambleTable[i % 512]; scrambling and unscrambling are the same.
void ScrambleSettings(std::span<uint8_t> bytes);

// The six texts as the scrambled resource; nullopt (with the reason) when a text is
// longer than kMaxSettingsText.
std::optional<std::vector<uint8_t>> EncodeSettingsFields(const SettingsFields& fields,
                                                        std::string* error = nullptr);
// The six texts of a scrambled resource; nullopt when a count runs past its end.
// Bytes after the sixth field are ignored.
std::optional<SettingsFields> DecodeSettingsFields(std::span<const uint8_t> scrambled);

// A record as the scrambled resource (switch texts "0" and "1"); nullopt (with the
// reason) when a text is too long.
std::optional<std::vector<uint8_t>> SerializeSettings(const Settings& settings, std::string* error = nullptr);
// A scrambled resource as a record with the given lastUpdate; nullopt when a count
// runs past its end.
std::optional<Settings> ParseSettings(std::span<const uint8_t> scrambled, double lastUpdate = 0.0);

// The switch rule: true unless the text is exactly "0".
bool SwitchFromText(const UnicodeString& text);

// Reads up to 8 bytes of data.dat into a zeroed buffer, lowest byte first (a shorter
// file fills the low bytes); nullopt when the file cannot be opened or read.
std::optional<double> ReadDataDat(const std::filesystem::path& path);

// The last update that data.dat records: 0.0 when there is no regular file at the
// path (missing, or a folder or link in its place); nullopt when it cannot be read.
std::optional<double> ReadLastUpdate(const std::filesystem::path& path);

// Where data.dat lies, relative to the launcher's folder: the folder part of gamePath
// (up to and including its last '\\' or '/'), with '/' separators, followed by
// "data.dat"; just "data.dat" when gamePath has no folder. Always relative: leading
// separators are dropped, as the launcher's folder is put in front of it.
std::filesystem::path DataDatPath(const UnicodeString& gamePath);
