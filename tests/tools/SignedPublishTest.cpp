// orvane-publish --sign: files.xml.minisig as minisign writes it, from minisign's key
// files with or without a password; a key that cannot be had publishes nothing.

#include "Units/ReleaseSignature.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SigningKeys.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

using namespace testing_support;

namespace {

// Runs orvane-publish as a child process on a one-file game folder and judges it by its exit code,
// its output and the tree it leaves. Each test has its own folders and its own key pair, and the
// unencrypted secret key is on disk before the test body starts. A test publishes first and then
// has the signature beside files.xml checked, by the project's own parser and verifier and, where
// it is installed, by minisign itself. The refusal cases rely on the output folder not existing
// until a run succeeds.
class SignedPublish : public testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(game.path() / "a.txt", "hello");
        WriteFile(keyFolder.path() / "plain.key", keys.SecretKeyFile());
    }

    // An empty key path leaves --sign out, which is how a test publishes an unsigned tree.
    Outcome Publish(const std::filesystem::path& key, const Child::Environment& environment = {})
    {
        std::vector<std::string> argv{ORVANE_PUBLISH_PATH, platform::PathText(game.path()), platform::PathText(out)};
        if (!key.empty())
            argv.insert(argv.end(), {"--sign", platform::PathText(key)});
        Child::Environment quiet = environment;
        // emplace does nothing when the name is already in the map, so a password given by the
        // test wins over this nullopt.
        quiet.emplace("ORVANE_SIGN_PASSWORD", std::nullopt); // none unless the test gives one
        Child child(argv, {}, quiet);
        return child.Wait(std::chrono::seconds(120));
    }

    // Our own check of the tree's signature with the key.
    release_signature::Verdict Check(const std::string& publicKey) const
    {
        std::string problem;
        const auto key = release_signature::ParsePublicKey(publicKey, problem);
        const auto signature = release_signature::ParseSignature(ReadFile(out / "files.xml.minisig"), problem);
        EXPECT_TRUE(key && signature) << problem;
        // The signature is checked against the manifest's bytes as they lie in the tree, so one
        // made over any other content would not come out Good.
        return release_signature::Verify(*key, *signature, ReadFile(out / "files.xml"));
    }

    TempDir game;
    TempDir keyFolder;
    TempDir outFolder;
    // A path below the temporary folder that nothing here creates: if it exists, the tool made it.
    // It is built from outFolder, so it must stay declared after it.
    std::filesystem::path out = outFolder.path() / "tree";
    // Made as the fixture is constructed, before SetUp writes the secret key to its file.
    SigningKeys keys = MakeSigningKeys();
};

// One signature is looked at three ways: verified in-process, taken apart field by field, and
// handed to minisign.
TEST_F(SignedPublish, SignsAsMinisignDoes)
{
    const int64_t before = std::time(nullptr);
    const Outcome published = Publish(keyFolder.path() / "plain.key");
    ASSERT_EQ(published.exitCode, 0) << published.err;
    EXPECT_NE(published.out.find("files.xml signed with key " + release_signature::KeyIdText(keys.secret.keyId)),
              std::string::npos);
    EXPECT_EQ(Check(keys.publicKeyLine), release_signature::Verdict::Good);
    std::string problem;
    const auto signature = release_signature::ParseSignature(ReadFile(out / "files.xml.minisig"), problem);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(signature->prehashed);
    const auto time = release_signature::TrustedTimestamp(signature->trustedComment);
    ASSERT_TRUE(time);
    // Both times are whole seconds, so a run that signs within the second it was started in gives
    // an equal value.
    EXPECT_GE(*time, before);
    // The expected text is rebuilt from the time just parsed, which pins the rest exactly: fields
    // parted by tabs, in this order, with nothing after "hashed".
    EXPECT_EQ(signature->trustedComment, "timestamp:" + std::to_string(*time) + "\tfile:files.xml\thashed");

#ifndef _WIN32
    // The skip comes after the in-process checks, so those have run even where minisign is absent.
    if (testing_support::Run({"minisign", "-v"}).exitCode != 0)
        GTEST_SKIP() << "minisign is not installed (Debian package minisign): its own check is left out";
    WriteFile(keyFolder.path() / "release.pub", keys.publicKeyFile);
    // No signature file is named: minisign looks for the manifest's name with .minisig added, so
    // this checks the file's name and place too.
    const Outcome verified =
        testing_support::Run({"minisign", "-V", "-p", (keyFolder.path() / "release.pub").string(), "-m", (out / "files.xml").string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("Signature and comment signature verified"), std::string::npos) << verified.out;
#endif
}

TEST_F(SignedPublish, EncryptedKeyTakesItsPasswordFromTheEnvironment)
{
    const std::filesystem::path key = keyFolder.path() / "encrypted.key";
    // The password holds a two-byte UTF-8 letter and a blank, so it opens the key only if its
    // bytes arrive unchanged and whole.
    WriteFile(key, keys.SecretKeyFile("p\xC3\xA4ss word"));
    const Outcome published = Publish(key, {{"ORVANE_SIGN_PASSWORD", "p\xC3\xA4ss word"}});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    EXPECT_EQ(Check(keys.publicKeyLine), release_signature::Verdict::Good);
    // Only the part before the blank is searched for, so a password printed in part is caught as
    // well.
    EXPECT_EQ(published.out.find("p\xC3\xA4ss"), std::string::npos);
    EXPECT_EQ(published.err.find("p\xC3\xA4ss"), std::string::npos);
}

// A key that cannot be had: one line naming the key file, and not even the tree's folder.
TEST_F(SignedPublish, KeyThatCannotBeHadPublishesNothing)
{
    const std::filesystem::path encrypted = keyFolder.path() / "encrypted.key";
    WriteFile(encrypted, keys.SecretKeyFile("right"));
    std::string damagedText = keys.SecretKeyFile();
    // Swaps one base64 letter for another, so the text still decodes but to other bytes. The
    // condition makes sure it changes: an 'A' becomes 'B', anything else becomes 'A'.
    damagedText[150] = damagedText[150] == 'A' ? 'B' : 'A'; // in the secret key's bytes
    const std::filesystem::path damaged = keyFolder.path() / "damaged.key";
    WriteFile(damaged, damagedText);
    const std::filesystem::path publicKey = keyFolder.path() / "release.pub";
    WriteFile(publicKey, keys.publicKeyFile);

    const struct {
        const char* name;
        std::filesystem::path key;
        Child::Environment environment;
        std::string problem;
    } cases[] = {
        {"wrong password", encrypted, {{"ORVANE_SIGN_PASSWORD", "wrong"}}, "wrong password"},
        {"no password and no terminal", encrypted, {}, "there is no terminal to ask its password"},
        {"damaged key", damaged, {}, "damaged"},
        {"a public key given", publicKey, {}, "damaged"},
        {"no such file", keyFolder.path() / "missing.key", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome refused = Publish(c.key, c.environment);
        EXPECT_EQ(refused.exitCode, 1);
        // rfind from position 0 can match only at the very start, so the message must begin with
        // the key file's path.
        EXPECT_EQ(refused.err.rfind(platform::PathText(c.key) + ": ", 0), 0u) << refused.err;
        EXPECT_NE(refused.err.find(c.problem), std::string::npos) << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        // The cases share this one output path, so a tree left by one of them would fail the later
        // ones too.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// A tree published again without --sign keeps no signature of an earlier manifest.
TEST_F(SignedPublish, PublishingUnsignedRemovesAnEarlierSignature)
{
    ASSERT_EQ(Publish(keyFolder.path() / "plain.key").exitCode, 0);
    ASSERT_TRUE(std::filesystem::exists(out / "files.xml.minisig"));
    // A further file changes the manifest, so the earlier signature could no longer match it.
    WriteFile(game.path() / "b.txt", "more");
    const Outcome unsigned_ = Publish({});
    ASSERT_EQ(unsigned_.exitCode, 0) << unsigned_.err;
    EXPECT_FALSE(std::filesystem::exists(out / "files.xml.minisig"));
    EXPECT_NE(unsigned_.err.find("files.xml.minisig: removed: it signed an earlier files.xml"), std::string::npos)
        << unsigned_.err;
}

#ifndef _WIN32
// minisign's own encrypted key (its default: scrypt at 1 GiB, a few seconds).
TEST_F(SignedPublish, KeyMinisignMadeWithAPassword)
{
    if (testing_support::Run({"minisign", "-v"}).exitCode != 0)
        GTEST_SKIP() << "minisign is not installed (Debian package minisign)";
    const std::string pub = (keyFolder.path() / "minisign.pub").string();
    const std::string key = (keyFolder.path() / "minisign.key").string();
    // minisign asks for a new key's password twice, hence the two lines piped in. The doubled
    // backslashes leave \n for printf to turn into line ends.
    const std::string script = "printf 'secret\\nsecret\\n' | minisign -G -p '" + pub + "' -s '" + key + "'";
    ASSERT_EQ(testing_support::Run({"sh", "-c", script}, std::chrono::seconds(120)).exitCode, 0);

    const Outcome published = Publish(key, {{"ORVANE_SIGN_PASSWORD", "secret"}});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    // Here minisign made the key pair and checks the result; only the signature in between is
    // orvane-publish's.
    const Outcome verified = testing_support::Run({"minisign", "-V", "-p", pub, "-m", (out / "files.xml").string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
}
#endif

} // namespace
