#pragma once
// How the launcher reaches its release beyond the one update address of its settings:
// further addresses (mirrors) of the same release, the public key its manifests must be
// signed with, and a cap on the transfer speed. An admin sets them with confector, which
// keeps them in the raw data resource named UPDATE_OPTIONS, beside the settings:
//
//   mirror=https://mirror1.example.org/orvane/
//   mirror=https://mirror2.example.org/orvane/
//   public-key=RWQ...
//   max-speed=2097152
//
// UTF-8 text, one "key=value" line each (empty lines and a CR before the LF allowed).
// `mirror` may come several times and keeps its order; `public-key` and `max-speed` at
// most once. A mirror is an http:// or https:// address without blanks, ending with
// "/" as the update address does. The public key is the second line of a minisign
// public key file (56 base64 characters starting "RW"). The speed is in bytes a
// second, from 1 to kMaxSpeedLimit.
//
// Unlike the web addresses, a damaged entry is not ignored: it may have held a key,
// and a launcher that dropped it would take unsigned manifests. The launcher refuses
// to update with it (see UpdateOptionsInForce).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct DownloadSettings;

inline constexpr char kUpdateOptionsResource[] = "UPDATE_OPTIONS";
inline constexpr int64_t kMaxSpeedLimit = 1'000'000'000'000; // 1 TB a second: far above any line

struct UpdateOptions {
    std::vector<std::string> mirrors;
    std::string publicKey;     // empty: none
    int64_t maxBytesPerSecond = 0; // 0: no cap

    bool operator==(const UpdateOptions&) const = default;
};

// Why a value cannot be kept; empty when it can.
std::string MirrorProblem(std::string_view address);
std::string PublicKeyProblem(std::string_view key);

// A speed as an admin writes it: bytes a second, or with a K or M suffix (1024 and
// 1048576 bytes); nullopt (with the reason) when it is not one.
std::optional<int64_t> ParseSpeed(std::string_view text, std::string* error = nullptr);

// Reads the resource; nullopt (with the reason, naming the line) when it is damaged.
std::optional<UpdateOptions> ParseUpdateOptions(std::span<const uint8_t> bytes, std::string* error = nullptr);
// The resource for the options; an empty one for none.
std::vector<uint8_t> SerializeUpdateOptions(const UpdateOptions& options);

// What a run uses, given the resource's bytes (nullopt without the resource): its
// options, or none without it. When the resource is damaged, the key in force is one no
// signature matches, so that the run refuses every manifest, and damage holds the reason.
UpdateOptions UpdateOptionsInForce(const std::optional<std::vector<uint8_t>>& resource, std::string* damage);
// The same for the running launcher's own resource.
UpdateOptions LauncherUpdateOptions(std::string* damage);

// Puts the options into a run's settings (mirrors, key, speed cap).
void ApplyUpdateOptions(const UpdateOptions& options, DownloadSettings& settings);
