// The manifest's signature, checked before the manifest is read: with a public key in
// the settings, files.xml.minisig is fetched from the address that served files.xml and
// must be the key's signature of the very bytes received. A signature that is missing,
// unreadable, wrong or another key's ends the run before anything is written, as does a
// key that cannot be read (never taken for "no key"). A signed manifest older than the
// one last installed completely (an old release replayed to bring back a flaw) is
// refused too: the trusted time of each completed run's manifest is kept in the state
// folder. Without a key nothing here runs.

#include "Units/DownloaderThread.h"
#include "Units/ReleaseSignature.h"
#include "Units/RunLog.h"
#include "Units/TextFields.h"
#include "platform/GameFolder.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

#include <curl/curl.h>


namespace {

constexpr char kSignatureName[] = "files.xml.minisig";
// The trusted time of the manifest last installed completely: decimal seconds since
// 1970 and a line end.
constexpr char kSignatureTimeRecord[] = "signature-time";
constexpr int64_t kRecordLimit = 64;

constexpr char16_t kSignatureRefusedText[] =
    u"The update is not signed by the game's publisher (its signature is missing or does not match), so nothing "
    u"was changed.\n\nPlease try again later or tell the game's team.";
constexpr char16_t kOlderReleaseText[] =
    u"The update server offers an older release than the one installed, so nothing was changed.\n\nPlease try "
    u"again later or tell the game's team.";

struct SignatureReply {
    std::string bytes;
    bool tooLarge = false;
};

size_t CollectSignature(char* data, size_t size, size_t count, void* reply)
{
    auto* into = static_cast<SignatureReply*>(reply);
    const size_t n = size * count;
    if (into->bytes.size() + n > release_signature::kSignatureFileLimit) {
        into->tooLarge = true;
        return 0; // ends the transfer
    }
    into->bytes.append(data, n);
    return n;
}

// Seconds since 1970 as the log writes times.
std::string UnixTimeText(int64_t seconds)
{
    return RunLog::DateTime(static_cast<double>(seconds) / 86400.0 + 25569.0);
}

std::optional<int64_t> RecordedSignatureTime()
{
    std::string bytes;
    int error = 0;
    if (platform::ReadStateFile(kSignatureTimeRecord, kRecordLimit, bytes, error) != platform::StateRead::Read)
        return std::nullopt;
    if (!bytes.empty() && bytes.back() == '\n')
        bytes.pop_back();
    const std::optional<int64_t> seconds = WholeNumber(bytes);
    if (!seconds || *seconds < 0) {
        RunLog::Write("the record of the last signed release (.orvane/" + std::string(kSignatureTimeRecord) +
                      ") is damaged: no release is refused as older this time");
        return std::nullopt;
    }
    return seconds;
}

} // namespace

bool TDownloaderThread::CheckManifestSignature()
{
    signatureTime.reset();
    if (settings.publicKey.empty())
        return true;
    const auto refuse = [this](const std::string& why, int textId, const char16_t* fallback) {
        RunLog::Write("refused: " + why + "; nothing is changed");
        ShowUnableToDownload(TextOr(textId, fallback));
        return false;
    };
    std::string problem;
    const auto key = release_signature::ParsePublicKey(settings.publicKey, problem);
    if (!key)
        return refuse("the release's public key in the settings cannot be used (" + problem + ")",
                      kTextSignatureRefused, kSignatureRefusedText);

    const std::string address = platform::ToUtf8(manifestBase) + kSignatureName;
    SignatureReply reply;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectSignature);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L); // an error page is no signature
    SetTransferOptions(curl);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L); // the manifest's figures stay as they are
    const CURLcode result = curl_easy_perform(curl);
    const std::string transfer = DescribeTransfer(curl, result);
    curl_easy_reset(curl);
    if (result != CURLE_OK)
        return refuse("the manifest's signature could not be fetched (" + transfer +
                          (reply.tooLarge ? ", larger than a signature" : "") + ")",
                      kTextSignatureRefused, kSignatureRefusedText);

    const auto signature = release_signature::ParseSignature(reply.bytes, problem);
    if (!signature)
        return refuse("the manifest's signature " + RunLog::Address(address) + " cannot be read (" + problem + ")",
                      kTextSignatureRefused, kSignatureRefusedText);
    const release_signature::Verdict verdict = release_signature::Verify(*key, *signature, *manifestBuffer);
    if (verdict != release_signature::Verdict::Good) {
        std::string why = std::string("the manifest's signature ") + release_signature::Describe(verdict);
        if (verdict == release_signature::Verdict::OtherKey)
            why += " (key " + release_signature::KeyIdText(signature->keyId) + ", the launcher's is " +
                   release_signature::KeyIdText(key->keyId) + ")";
        return refuse(why, kTextSignatureRefused, kSignatureRefusedText);
    }

    const std::string good = "manifest signature good: key " + release_signature::KeyIdText(key->keyId) + ", " +
                             (signature->prehashed ? "prehashed" : "legacy form");
    const std::optional<int64_t> signedAt = release_signature::TrustedTimestamp(signature->trustedComment);
    if (!signedAt) {
        RunLog::Write(good + "; its trusted comment names no time: it is not compared with the last release");
        return true;
    }
    const std::optional<int64_t> recorded = RecordedSignatureTime();
    if (recorded && *signedAt < *recorded)
        return refuse("the manifest was signed at " + UnixTimeText(*signedAt) +
                          ", before the one last installed completely (" + UnixTimeText(*recorded) +
                          "): an older release is offered",
                      kTextOlderRelease, kOlderReleaseText);
    RunLog::Write(good + ", signed at " + UnixTimeText(*signedAt));
    signatureTime = signedAt;
    return true;
}

void TDownloaderThread::RecordSignatureTime()
{
    if (!signatureTime)
        return;
    const std::optional<int64_t> recorded = RecordedSignatureTime();
    if (recorded && *recorded >= *signatureTime)
        return;
    int error = 0;
    if (platform::WriteStateFile(kSignatureTimeRecord, std::to_string(*signatureTime) + "\n", error))
        RunLog::Write("signed release recorded: signed at " + UnixTimeText(*signatureTime));
    else
        RunLog::Write("cannot record the signed release in .orvane/" + std::string(kSignatureTimeRecord) + ": " +
                      platform::ErrorText(error));
}
