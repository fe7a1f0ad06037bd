/*
 * Signs a small manifest with freshly made keys, spoils the result and checks how it is judged. A
 * signature text goes first through ParseSignature, which refuses bad form with a reason, and what
 * it parsed then goes with a parsed public key to Verify, which gives a Verdict. The helpers work
 * on lines to break the form, and on decoded bytes to keep the form and break only the contents.
 * Further tests cover the timestamp in the trusted comment and secret key files with and without a
 * password.
 */
#include "Units/ReleaseSignature.h"
#include "tests/support/SigningKeys.h"
#include "tools/publish/Signing.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>

using namespace release_signature;
using testing_support::MakeSigningKeys;
using testing_support::SigningKeys;

namespace {

constexpr char kManifest[] = "<files>\n<normal path=\"a.dat\" size=\"12\" hash=\"0123456789abcdef0123456789abcdef\"/>\n</files>\n";
const std::string kComment = publish::TrustedCommentFor(1700000000, "files.xml");

// The signature file's lines, to spoil one of them.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A base64 line with one bit of its decoded byte at index flipped.
std::string FlipDecodedByte(const std::string& line, size_t index, size_t size)
{
    // size has to be the exact decoded length: 74 for the signature line (2 algorithm, 8 key id,
    // 64 signature), 64 for the global signature.
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(FromBase64(line, bytes.data(), bytes.size()));
    bytes.at(index) ^= 0x01;
    return ToBase64(bytes.data(), bytes.size());
}

// The legacy form minisign -l writes: the message itself signed, algorithm "Ed".
std::string LegacySignature(const SigningKeys& keys, const std::string& message, const std::string& comment)
{
    std::vector<uint8_t> signature{'E', 'd'};
    signature.insert(signature.end(), keys.secret.keyId.begin(), keys.secret.keyId.end());
    uint8_t bare[crypto_sign_BYTES];
    crypto_sign_detached(bare, nullptr, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                         keys.secret.key.data());
    signature.insert(signature.end(), bare, bare + sizeof bare);
    // The global signature covers the 64 signature bytes followed by the comment's text, but not
    // the algorithm or key id. The length is given because the bytes may hold zeros.
    std::string signedComment(reinterpret_cast<const char*>(bare), sizeof bare);
    signedComment += comment;
    uint8_t global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const uint8_t*>(signedComment.data()), signedComment.size(),
                         keys.secret.key.data());
    return "untrusted comment: legacy\n" + ToBase64(signature.data(), signature.size()) + "\ntrusted comment: " + comment +
           "\n" + ToBase64(global, sizeof global) + "\n";
}

} // namespace

TEST(ReleaseSignature, VerdictsOfSpoiledSignatures)
{
    const SigningKeys keys = MakeSigningKeys();
    const SigningKeys other = MakeSigningKeys();
    const std::string good = publish::SignMessage(keys.secret, kManifest, kComment);
    const auto changed = [&](size_t line, const std::function<std::string(const std::string&)>& change) {
        std::vector<std::string> lines = SplitLines(good);
        lines.at(line) = change(lines.at(line));
        return JoinLines(lines);
    };
    std::string changedManifest = kManifest;
    // Index 10 is the o of "normal", which becomes O: the length stays and one bit differs.
    changedManifest[10] ^= 0x20;

    // In the decoded signature line, index 3 falls in the key id (bytes 2 to 9) and index 40 in
    // the signature (10 to 73). With only the id changed, the signature bytes still fit the
    // manifest, yet OtherKey is expected: the id alone decides that.
    struct Case {
        const char* name;
        std::string signature;
        std::string message;
        Verdict verdict;
    } cases[] = {
        {"good, prehashed", good, kManifest, Verdict::Good},
        {"good, legacy form", LegacySignature(keys, kManifest, kComment), kManifest, Verdict::Good},
        {"good, CR LF lines", [&] {
             // Only the line ends differ, so the CR must not end up in the trusted comment that is
             // verified.
             std::string text;
             for (const std::string& line : SplitLines(good))
                 text += line + "\r\n";
             return text;
         }(), kManifest, Verdict::Good},
        {"another key's", publish::SignMessage(other.secret, kManifest, kComment), kManifest, Verdict::OtherKey},
        {"a byte of the manifest changed", good, changedManifest, Verdict::BadSignature},
        {"legacy, a byte of the manifest changed", LegacySignature(keys, kManifest, kComment), changedManifest,
         Verdict::BadSignature},
        {"a byte of the signature changed", changed(1, [](const std::string& l) { return FlipDecodedByte(l, 40, 74); }),
         kManifest, Verdict::BadSignature},
        {"the key id changed", changed(1, [](const std::string& l) { return FlipDecodedByte(l, 3, 74); }), kManifest,
         Verdict::OtherKey},
        {"the trusted comment changed", changed(2, [](const std::string&) {
             // The manifest's own signature still holds, since it does not cover this line; the
             // global signature does, hence a verdict of its own.
             return std::string("trusted comment: timestamp:1800000000\tfile:files.xml\thashed");
         }), kManifest, Verdict::BadTrustedComment},
        {"the global signature changed", changed(3, [](const std::string& l) { return FlipDecodedByte(l, 0, 64); }),
         kManifest, Verdict::BadTrustedComment},
        {"the untrusted comment changed (it is not signed)",
         changed(0, [](const std::string&) { return std::string("untrusted comment: anything"); }), kManifest,
         Verdict::Good},
    };
    std::string keyProblem;
    const auto key = ParsePublicKey(keys.publicKeyLine, keyProblem);
    ASSERT_TRUE(key) << keyProblem;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const auto signature = ParseSignature(c.signature, problem);
        // Each spoiled text still has to parse: this damage is for Verify to find.
        ASSERT_TRUE(signature) << problem;
        EXPECT_EQ(Verify(*key, *signature, c.message), c.verdict);
    }
}

TEST(ReleaseSignature, MalformedTextsAreRefusedWithTheirReason)
{
    const SigningKeys keys = MakeSigningKeys();
    const std::string good = publish::SignMessage(keys.secret, kManifest, kComment);
    std::vector<std::string> lines = SplitLines(good);
    const auto with = [&](size_t index, std::string line) {
        std::vector<std::string> copy = lines;
        copy.at(index) = std::move(line);
        return JoinLines(copy);
    };
    const std::string signatureLine = lines[1];
    std::string starred = signatureLine;
    starred[0] = '*';
    // A blank goes in after the tenth character and nothing is lost, so a decoder that skipped
    // blanks would accept this line.
    std::string spaced = signatureLine.substr(0, 10);
    spaced += ' ';
    spaced += signatureLine.substr(10);
    std::vector<uint8_t> bytes(74);
    ASSERT_TRUE(FromBase64(signatureLine, bytes.data(), bytes.size()));
    // The algorithm "ED" becomes "Ex" while the length, key id and signature stay, so only the
    // algorithm is left to refuse.
    bytes[1] = 'x';

    // The short global signature loses 4 characters, a whole base64 group, so it still decodes, to
    // 61 bytes instead of 64, and only the length tells.
    const struct {
        const char* name;
        std::string text;
    } signatures[] = {
        {"empty", ""},
        {"three lines", JoinLines({lines[0], lines[1], lines[2]})},
        {"no untrusted comment", with(0, "comment: x")},
        {"no trusted comment", with(2, "comment: x")},
        {"a character outside base64", with(1, starred)},
        {"base64 one character short", with(1, signatureLine.substr(1))},
        {"base64 with a blank inside", with(1, spaced)},
        {"an unknown algorithm", with(1, ToBase64(bytes.data(), bytes.size()))},
        {"a global signature too short", with(3, lines[3].substr(4))},
        {"a trusted comment past minisign's bound", with(2, "trusted comment: " + std::string(8193, 'x'))},
        {"larger than a signature file", good + std::string(kSignatureFileLimit, '\n')},
    };
    for (const auto& s : signatures) {
        SCOPED_TRACE(s.name);
        std::string problem;
        EXPECT_FALSE(ParseSignature(s.text, problem));
        EXPECT_FALSE(problem.empty());
    }

    const std::string keyLine = keys.publicKeyLine;
    // A key is 42 bytes, or 56 characters. Taking 4 characters off leaves 39 bytes and adding
    // "AAAA" makes 45, both still valid base64 of the wrong length.
    for (const std::string& text : {std::string(), keyLine.substr(4), keyLine + "AAAA", "RW" + keyLine.substr(2, 20),
                                    std::string("untrusted comment: minisign public key\n"),
                                    // an Ed25519 key is "Ed"; a signature's "ED" is no key
                                    ToBase64(reinterpret_cast<const uint8_t*>("ED0123456789012345678901234567890123456789"), 42)}) {
        SCOPED_TRACE(text);
        std::string problem;
        EXPECT_FALSE(ParsePublicKey(text, problem));
        EXPECT_FALSE(problem.empty());
    }
    std::string problem;
    EXPECT_TRUE(ParsePublicKey(keys.publicKeyFile, problem)) << "minisign's whole .pub file";
    EXPECT_TRUE(ParsePublicKey("  " + keyLine + "\r\n", problem)) << "blanks around the line";
}

TEST(ReleaseSignature, TimestampOfTheTrustedComment)
{
    // The field may stand after another one and a tab, but it must begin with "timestamp:" and
    // hold digits to its end. 0 is a real time and differs from nullopt; a number too large for
    // int64_t counts as none.
    const struct {
        std::string comment;
        std::optional<int64_t> seconds;
    } cases[] = {
        {"timestamp:1700000000\tfile:files.xml\thashed", 1700000000},
        {"file:files.xml\ttimestamp:42", 42},
        {"timestamp:0", 0},
        {"file:files.xml\thashed", std::nullopt},
        {"", std::nullopt},
        {"timestamp:", std::nullopt},
        {"timestamp:-5", std::nullopt},
        {"timestamp:12x", std::nullopt},
        {"timestamp:99999999999999999999999", std::nullopt},
        {"a timestamp:5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrustedTimestamp(c.comment), c.seconds) << c.comment;
}

TEST(ReleaseSignature, SecretKeyFiles)
{
    const SigningKeys keys = MakeSigningKeys();
    int asked = 0;
    const auto password = [&](const std::string& given) {
        // given is copied, as the parameter is gone by the time the reader calls this; asked is
        // shared, so the test can count the calls.
        return [&asked, given] {
            ++asked;
            return given;
        };
    };
    std::string problem;

    const std::string plain = keys.SecretKeyFile();
    EXPECT_FALSE(publish::NeedsPassword(plain));
    const auto read = publish::ReadSecretKey(plain, password("unused"), problem);
    ASSERT_TRUE(read) << problem;
    EXPECT_EQ(asked, 0) << "a key without a password asks for none";
    EXPECT_EQ(read->key, keys.secret.key);
    EXPECT_EQ(read->keyId, keys.secret.keyId);

    const std::string encrypted = keys.SecretKeyFile("correct horse");
    EXPECT_TRUE(publish::NeedsPassword(encrypted));
    const auto decrypted = publish::ReadSecretKey(encrypted, password("correct horse"), problem);
    ASSERT_TRUE(decrypted) << problem;
    EXPECT_EQ(decrypted->key, keys.secret.key);
    EXPECT_FALSE(publish::ReadSecretKey(encrypted, password("correct hors"), problem));
    EXPECT_NE(problem.find("wrong password"), std::string::npos) << problem;

    // A damaged key: one byte of the secret changed, the file cut, no key at all.
    std::vector<uint8_t> bytes(158);
    // The second line without its closing newline, which is why 2 comes off the length: one for
    // each newline.
    const std::string line = plain.substr(plain.find('\n') + 1, plain.size() - plain.find('\n') - 2);
    ASSERT_TRUE(FromBase64(line, bytes.data(), bytes.size()));
    // Byte 90 lies in the secret key, bytes 62 to 125 of minisign's layout. The text stays good
    // base64 of the right length, so it takes the stored checksum to give the change away.
    bytes[90] ^= 1;
    for (const std::string& damaged : {"untrusted comment: x\n" + ToBase64(bytes.data(), bytes.size()) + "\n",
                                       plain.substr(0, plain.size() - 10), keys.publicKeyFile, std::string("")}) {
        // problem may still hold the wrong password's message, and the check for a reason below
        // would then pass on that.
        problem.clear();
        EXPECT_FALSE(publish::ReadSecretKey(damaged, password("x"), problem));
        EXPECT_FALSE(problem.empty());
    }
}
