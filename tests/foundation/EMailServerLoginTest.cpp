/*
 * Pins the stored form of a mail password and the way login settings travel to and from a key
 * store. The cipher tests work on plain strings; the others share a fixture with a TAppSettings
 * bound to a file in a temporary folder. Constructing a TEMailServerLogin reads the keys under a
 * given prefix and adds missing ones with their defaults. CreateFromValues takes no store, so its
 * values reach one only through SaveSettings.
 */
#include <gtest/gtest.h>

#include "foundation/App_Settings.h"
#include "foundation/EMailServerLogin.h"
#include "foundation/SettingsTestSupport.h"

namespace zrv {
namespace {

using testing::ReadText;
using testing::TempFolder;

// Cipher texts worked out block by block with the openssl command-line tool.
struct KnownPass {
  std::string plain;
  std::string stored;
};

const KnownPass kKnown[] = {
    {"a", "D1"},
    {"secret", "C35EFDFA8DC1"},
    {"0123456789ABCDEF", "9F2945757454FD9EA708DAEE2890138A"},
    {"correct horse battery staple", "E934771BEA2700163041ADF2BD392D823DE2445830A76AE6810F5857"},
    {"0123456789ABCDEF0123456789abcdef", "9F2945757454FD9EA708DAEE2890138A4840AE559C4186A05988FA2AE412E429"},
    {"P\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC", "E076FBF9C4D770987E6E366CB8"},
};

TEST(EMailServerLoginCipher, StoredFormOfKnownPasswords) {
  for (const KnownPass& k : kKnown) {
    // Two hex digits stand for each byte and nothing is padded: the 6 bytes of "secret" give 12
    // digits. Equal text gives equal digits, so the stored forms can be compared literally.
    EXPECT_EQ(TEMailServerLogin::EncipherPass(k.plain), k.stored) << k.plain;
    EXPECT_EQ(TEMailServerLogin::DecipherPass(k.stored), k.plain) << k.stored;
  }
  std::string lower = kKnown[3].stored;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(TEMailServerLogin::DecipherPass(lower), kKnown[3].plain);
}

TEST(EMailServerLoginCipher, RoundTripsEveryLength) {
  // The lengths lie on and beside multiples of 16, where a full block ends and a partial one
  // begins.
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
    std::string plain;
    // The bytes run 11, 48, 85, 122, 159 and so on, wrapping at 256, so control and non-ASCII
    // values are included.
    for (std::size_t i = 0; i < length; ++i) plain += static_cast<char>((i * 37 + 11) & 0xFF);
    const std::string stored = TEMailServerLogin::EncipherPass(plain);
    EXPECT_EQ(stored.size(), length * 2);
    EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(TEMailServerLogin::DecipherPass(stored), plain) << length;
  }
}

TEST(EMailServerLoginCipher, TextThatIsNoCipherTextIsRefused) {
  // An odd digit count and a non-hex letter give nullopt, which keeps damaged text apart from the
  // empty string, the valid stored form of an empty password.
  EXPECT_EQ(TEMailServerLogin::DecipherPass("ABC"), std::nullopt);
  EXPECT_EQ(TEMailServerLogin::DecipherPass("GG"), std::nullopt);
  EXPECT_EQ(TEMailServerLogin::DecipherPass(""), std::string());
}

class EMailServerLoginTest : public ::testing::Test {
 protected:
  void SetUp() override { store.LoadFromFile(dir.File("mail.ini")); }
  TempFolder dir;
  TAppSettings store;
};

TEST_F(EMailServerLoginTest, EmptyHostFailsBeforeTheOtherKeys) {
  try {
    TEMailServerLogin login(store, "eMail_Config_");
    FAIL() << "no exception";
  } catch (const EEMailServerLoginError& e) {
    EXPECT_STREQ(e.what(), "EMailServerLogin settings error");
  }
  // Host was looked up and stored with its empty default before the exception; no other key was
  // added.
  EXPECT_EQ(store.Lines(), std::vector<std::string>{"eMail_Config_Host="});
}

TEST_F(EMailServerLoginTest, ReadsKeysWithTheirDefaults) {
  store.WriteString("eMail_Config_Host", "smtp.example.org");
  store.WriteString("eMail_Config_User", "me");
  store.WriteString("eMail_Config_Pass", "C35EFDFA8DC1");
  TEMailServerLogin login(store, "eMail_Config_");
  EXPECT_EQ(login.Host(), "smtp.example.org");
  EXPECT_EQ(login.User(), "me");
  // Auth has no key yet. Its default is true here because both user and password are present.
  EXPECT_TRUE(login.Auth());
  EXPECT_EQ(login.Sender(), TEMailServerLogin::kDefaultSender);
  EXPECT_EQ(login.GetPlainPass(), "secret");
  EXPECT_EQ(login.GetPlainPass(), "secret");
  EXPECT_EQ(store.Lines(), (std::vector<std::string>{
                               "eMail_Config_Host=smtp.example.org", "eMail_Config_User=me",
                               "eMail_Config_Pass=C35EFDFA8DC1", "eMail_Config_Auth=True",
                               std::string("eMail_Config_Sender=") + TEMailServerLogin::kDefaultSender}));

  store.WriteString("X_Host", "h");
  store.WriteString("X_User", "me");
  EXPECT_FALSE(TEMailServerLogin(store, "X_").Auth());  // no password: no authentication by default
}

TEST_F(EMailServerLoginTest, DamagedStoredPasswordGivesAnEmptyPassword) {
  store.WriteString("eMail_Config_Host", "h");
  store.WriteString("eMail_Config_Pass", "not hex");
  // Damaged text does not make the constructor throw; the caller simply gets an empty password.
  EXPECT_EQ(TEMailServerLogin(store, "eMail_Config_").GetPlainPass(), "");
}

TEST_F(EMailServerLoginTest, SaveWritesEveryKeyIncludingAuthOnce) {
  store.SetAutoSaveSettings(true);
  auto login =
      TEMailServerLogin::CreateFromValues("me", "smtp.example.org", "secret", "me@example.org", false);
  EXPECT_EQ(login->StoredPass(), "C35EFDFA8DC1");
  EXPECT_EQ(login->GetPlainPass(), "secret");
  login->SaveSettings(store, "eMail_Config_");
  // Zero means that SaveSettings closed every update it opened, and the file read next already
  // holds the values.
  EXPECT_EQ(store.UpdateCount(), 0);
  EXPECT_EQ(ReadText(store.FileName()),
            "AutoSaveSettings=True\nINI_Version=0\neMail_Config_User=me\neMail_Config_Host=smtp.example.org\n"
            "eMail_Config_Pass=C35EFDFA8DC1\neMail_Config_Sender=me@example.org\neMail_Config_Auth=False\n");

  // A second store sees only what reached the file, not what the first one holds in memory.
  TAppSettings reread;
  reread.LoadFromFile(store.FileName());
  TEMailServerLogin again(reread, "eMail_Config_");
  EXPECT_FALSE(again.Auth());  // kept, although user and password would default it to true
  EXPECT_EQ(again.GetPlainPass(), "secret");
  EXPECT_EQ(again.Sender(), "me@example.org");
}

TEST_F(EMailServerLoginTest, EmptyPasswordIsStoredEmpty) {
  auto login = TEMailServerLogin::CreateFromValues("me", "h", "", "s@x", true);
  EXPECT_EQ(login->StoredPass(), "");
  // An older password is in place, so saving an empty one must overwrite the key. The "?" default
  // would show up if the key were missing.
  store.WriteString("eMail_Config_Pass", "C35EFDFA8DC1");
  login->SaveSettings(store, "eMail_Config_");
  EXPECT_EQ(store.ReadString("eMail_Config_Pass", "?"), "");
  EXPECT_EQ(TEMailServerLogin(store, "eMail_Config_").GetPlainPass(), "");
}

}  // namespace
}  // namespace zrv
