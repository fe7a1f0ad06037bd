/*
 * Turns the launcher's update options between their stored text and a run's settings. Reading goes
 * from the resource's bytes through a line callback that checks each value and fills the options;
 * writing emits the same keys, and both directions share the key constants. The value checks
 * return a text, empty when the value is acceptable, so they serve as verdict and message alike. A
 * missing resource yields default options, while a damaged one yields a key that cannot be used,
 * so the two cases stay distinct.
 */
#include "Units/UpdateOptions.h"

#include "Units/CommunityLinks.h"
#include "Units/DownloaderThread.h"
#include "Units/KeyValueLines.h"
#include "platform/Resources.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>

namespace {

// "'text'" and the rest: appended, not summed (GCC 12 at -O3 misreads a sum as an overlap).
std::string Quoted(std::string_view text, std::string_view rest)
{
    std::string quoted = "'";
    quoted.append(text).append("'").append(rest);
    return quoted;
}

constexpr char kMirrorKey[] = "mirror";
constexpr char kPublicKeyKey[] = "public-key";
constexpr char kMaxSpeedKey[] = "max-speed";
constexpr size_t kPublicKeyLength = 56; // base64 of "Ed", the 8-byte key id and the 32-byte key
// Decodes to no key: the run refuses every manifest with it.
constexpr char kUnusableKey[] = "damaged";

// The padding character '=' is left out: 2 + 8 + 32 = 42 bytes divide evenly by 3 and encode to
// exactly 56 characters without padding.
bool IsBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

std::string MirrorProblem(std::string_view address)
{
    // Must come first: back() below is undefined on an empty view.
    if (address.empty())
        return "is empty";
    if (std::string problem = CommunityAddressProblem(address); !problem.empty())
        return problem;
    if (address.back() != '/')
        return Quoted(address, " does not end with \"/\" (the server's folder that holds files.xml)");
    return {};
}

std::string PublicKeyProblem(std::string_view key)
{
    if (key.size() != kPublicKeyLength || !std::all_of(key.begin(), key.end(), IsBase64Character))
        return "is not a minisign public key (the 56 base64 characters of its key file's second line)";
    // The bytes of "Ed" (0x45 0x64) fix the first two base64 characters as "RW"; the third already
    // depends on bits of the key id.
    if (!key.starts_with("RW"))
        return "is not an Ed25519 minisign public key (it does not start with \"RW\")";
    return {};
}

std::optional<int64_t> ParseSpeed(std::string_view text, std::string* error)
{
    int64_t unit = 1;
    std::string_view digits = text;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k'))
        unit = 1024;
    else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm'))
        unit = 1024 * 1024;
    // The suffix goes before the number is read: "512K" leaves "512" and gives 524288, while a
    // lone "K" leaves nothing and is refused.
    if (unit != 1)
        digits.remove_suffix(1);
    int64_t value = 0;
    const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses trailing characters, as in "12x". Dividing the limit by the unit keeps
    // the multiplication below from overflowing: with M, 953674 is the largest value accepted.
    if (digits.empty() || status != std::errc() || end != digits.data() + digits.size() || value <= 0 ||
        value > kMaxSpeedLimit / unit) {
        if (error)
            *error = Quoted(text, " is not a speed (bytes a second from 1, or with K or M, such as 512K)");
        return std::nullopt;
    }
    return value * unit;
}

std::optional<UpdateOptions> ParseUpdateOptions(std::span<const uint8_t> bytes, std::string* error)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    UpdateOptions options;
    bool speedGiven = false;
    const auto problem = ReadKeyValueLines(text, "no \"=\" between key and value",
                                           [&](std::string_view key, std::string_view value) -> std::string {
        std::string problem;
        if (key == kMirrorKey) {
            problem = MirrorProblem(value);
            options.mirrors.emplace_back(value);
        } else if (key == kPublicKeyKey) {
            // An empty key can stand for "not given yet" because PublicKeyProblem refuses an empty
            // value.
            if (!options.publicKey.empty())
                return "public-key is given twice";
            problem = PublicKeyProblem(value);
            options.publicKey = value;
        } else if (key == kMaxSpeedKey) {
            if (speedGiven)
                return "max-speed is given twice";
            speedGiven = true;
            // ParseSpeed would take a K or M suffix; the stored form is digits only, so such
            // values are stopped here.
            const bool digitsOnly = !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
            const auto speed = digitsOnly ? ParseSpeed(value) : std::nullopt;
            if (speed)
                options.maxBytesPerSecond = *speed;
            else
                problem = Quoted(value, " is not a number of bytes a second from 1");
        } else {
            return "unknown key";
        }
        // The key is put before the reason, giving for example "mirror is empty".
        return problem.empty() ? problem : std::string(key).append(" ").append(problem);
    });
    if (problem) {
        if (error)
            *error = *problem;
        return std::nullopt;
    }
    return options;
}

// An empty key and a cap of 0 are left out, since the parser refuses both; default options give no
// bytes. Values are written unchecked.
std::vector<uint8_t> SerializeUpdateOptions(const UpdateOptions& options)
{
    std::string text;
    for (const std::string& mirror : options.mirrors)
        text.append(kMirrorKey).append("=").append(mirror).append("\n");
    if (!options.publicKey.empty())
        text.append(kPublicKeyKey).append("=").append(options.publicKey).append("\n");
    if (options.maxBytesPerSecond > 0)
        text.append(kMaxSpeedKey).append("=").append(std::to_string(options.maxBytesPerSecond)).append("\n");
    return {text.begin(), text.end()};
}

UpdateOptions UpdateOptionsInForce(const std::optional<std::vector<uint8_t>>& resource, std::string* damage)
{
    if (!resource)
        return {};
    std::string error;
    if (auto options = ParseUpdateOptions(*resource, &error))
        return *options;
    if (damage)
        *damage = "the launcher's update options are damaged (" + error + ")";
    // Starts from fresh options, so no mirror or cap read before the damage is used. The key must
    // not be empty, as that would mean no key is required.
    UpdateOptions unusable;
    unusable.publicKey = kUnusableKey;
    return unusable;
}

UpdateOptions LauncherUpdateOptions(std::string* damage)
{
    return UpdateOptionsInForce(platform::LoadRcData(kUpdateOptionsResource), damage);
}

void ApplyUpdateOptions(const UpdateOptions& options, DownloadSettings& settings)
{
    // Cleared first, so that applying options again replaces the mirrors instead of adding to
    // them.
    settings.mirrors.clear();
    for (const std::string& mirror : options.mirrors)
        settings.mirrors.push_back(platform::FromUtf8(mirror));
    settings.publicKey = options.publicKey;
    settings.maxBytesPerSecond = options.maxBytesPerSecond;
}
