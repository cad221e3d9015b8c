/*
 * Loads, builds and saves a mail server login whose password is kept as hexadecimal text of
 * enciphered bytes. Enciphering runs the plain bytes through PassCipher and then ToHex;
 * deciphering starts with FromHex and stops there when the text is malformed. The cipher carries a
 * feedback block from one step to the next, so each text gets a new PassCipher. A login read from
 * the settings holds just the stored text until GetPlainPass first needs the plain one.
 */
#include "foundation/EMailServerLogin.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "foundation/App_Settings.h"

namespace zrv {
namespace {

// The password cipher of the earlier program versions, kept so that their
// stored passwords stay readable:
// - AES-128 with the key text "Mirabelo" padded with zero bytes to 16 bytes;
// - no initialisation vector given: it is the encryption of 16 filler bytes 0xFF;
// - every whole 16-byte block runs in "double CBC": C = E(P xor F), then
//   F := F xor C;
// - a last partial block runs byte by byte in 8-bit cipher feedback: each
//   byte is xored with the first byte of E(F); F then moves one byte to the
//   left and its last byte (which keeps its old value) is xored with the
//   cipher byte.
constexpr std::size_t kBlock = 16;
using Block = std::array<unsigned char, kBlock>;

// Both directions update feedback_ with cipher bytes, so Encode and Decode stay in step when they
// start from the same block. One object serves one text in one direction: a second call would
// continue from the feedback the first one left.
class PassCipher {
 public:
  PassCipher() : enc_(EVP_CIPHER_CTX_new()), dec_(EVP_CIPHER_CTX_new()) {
    unsigned char key[kBlock] = {};
    std::memcpy(key, "Mirabelo", 8);
    if (enc_ == nullptr || dec_ == nullptr ||
        EVP_EncryptInit_ex(enc_, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1 ||
        EVP_DecryptInit_ex(dec_, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1) {
      // The destructor does not run when the constructor throws, so the contexts are released
      // here; freeing a null context does nothing.
      Free();
      throw std::runtime_error("EMailServerLogin: AES not available");
    }
    // With padding on, the decrypting context would hold back a full block as possible padding,
    // and Run would see a length of 0 and throw.
    EVP_CIPHER_CTX_set_padding(enc_, 0);
    EVP_CIPHER_CTX_set_padding(dec_, 0);
    Block filler;
    filler.fill(0xFF);
    feedback_ = Encrypt(filler);
  }
  ~PassCipher() { Free(); }
  PassCipher(const PassCipher&) = delete;
  PassCipher& operator=(const PassCipher&) = delete;

  std::string Encode(const std::string& source) {
    std::string dest(source.size(), '\0');
    std::size_t i = 0;
    // A text of 20 bytes runs one block here and its last 4 bytes in the loop below; a text under
    // 16 bytes uses the byte loop alone. The result is as long as the source.
    for (; i + kBlock <= source.size(); i += kBlock) {
      Block b;
      for (std::size_t k = 0; k < kBlock; ++k)
        b[k] = static_cast<unsigned char>(source[i + k]) ^ feedback_[k];
      const Block c = Encrypt(b);
      for (std::size_t k = 0; k < kBlock; ++k) {
        dest[i + k] = static_cast<char>(c[k]);
        feedback_[k] ^= c[k];
      }
    }
    for (; i < source.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(source[i]) ^ Encrypt(feedback_)[0];
      dest[i] = static_cast<char>(c);
      ShiftIn(c);
    }
    return dest;
  }

  std::string Decode(const std::string& source) {
    std::string dest(source.size(), '\0');
    std::size_t i = 0;
    for (; i + kBlock <= source.size(); i += kBlock) {
      Block c;
      for (std::size_t k = 0; k < kBlock; ++k) c[k] = static_cast<unsigned char>(source[i + k]);
      const Block p = Decrypt(c);
      for (std::size_t k = 0; k < kBlock; ++k) {
        // The plain byte needs the feedback from before this block, so it is computed before the
        // cipher byte is mixed in.
        dest[i + k] = static_cast<char>(p[k] ^ feedback_[k]);
        feedback_[k] ^= c[k];
      }
    }
    for (; i < source.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(source[i]);
      // Byte feedback uses Encrypt in both directions, because xoring with the same byte a second
      // time undoes the first.
      dest[i] = static_cast<char>(c ^ Encrypt(feedback_)[0]);
      ShiftIn(c);
    }
    return dest;
  }

 private:
  void Free() {
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
    enc_ = dec_ = nullptr;
  }
  Block Run(EVP_CIPHER_CTX* ctx, const Block& in) {
    Block out{};
    int len = 0;
    if (EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(kBlock)) != 1 ||
        len != static_cast<int>(kBlock)) {
      throw std::runtime_error("EMailServerLogin: AES block failed");
    }
    return out;
  }
  Block Encrypt(const Block& in) { return Run(enc_, in); }
  Block Decrypt(const Block& in) { return Run(dec_, in); }
  // Example for the last two feedback bytes, in hexadecimal: 10 22 with cipher byte 0F become 22
  // 2D, as 22 xor 0F is 2D.
  void ShiftIn(unsigned char c) {
    const unsigned char last = feedback_[kBlock - 1];
    std::memmove(feedback_.data(), feedback_.data() + 1, kBlock - 1);
    feedback_[kBlock - 1] = last ^ c;
  }

  EVP_CIPHER_CTX* enc_;
  EVP_CIPHER_CTX* dec_;
  Block feedback_{};
};

std::string ToHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes digits of either case, and empty text gives an empty string rather than nullopt. "2D"
// becomes 2 * 16 + 13 = 45.
std::optional<std::string> FromHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return bytes;
}

}  // namespace

TEMailServerLogin::TEMailServerLogin(TAppSettings& settings, const std::string& prefix) {
  host_ = settings.ReadString(prefix + "Host", "");
  if (host_.empty()) throw EEMailServerLoginError("EMailServerLogin settings error");
  user_ = settings.ReadString(prefix + "User", "");
  storedPass_ = settings.ReadString(prefix + "Pass", "");
  // The default for Auth turns authentication on just when both a user and a stored password are
  // present.
  auth_ = settings.ReadBool(prefix + "Auth", !user_.empty() && !storedPass_.empty());
  sender_ = settings.ReadString(prefix + "Sender", kDefaultSender);
}

std::unique_ptr<TEMailServerLogin> TEMailServerLogin::CreateFromValues(const std::string& user,
                                                                       const std::string& host,
                                                                       const std::string& pass,
                                                                       const std::string& sender, bool auth) {
  std::unique_ptr<TEMailServerLogin> login(new TEMailServerLogin());
  login->user_ = user;
  login->host_ = host;
  login->plainPass_ = pass;
  login->storedPass_ = pass.empty() ? std::string() : EncipherPass(pass);
  login->sender_ = sender;
  login->auth_ = auth;
  return login;
}

std::string TEMailServerLogin::GetPlainPass() const {
  std::lock_guard lock(plainMutex_);
  // The lock covers the test, the fill and the returned copy, so threads sharing a login cannot
  // see a half-written string. Malformed text yields an empty result, which counts as not yet
  // deciphered and is tried again on the next call.
  if (plainPass_.empty() && !storedPass_.empty()) plainPass_ = DecipherPass(storedPass_).value_or("");
  return plainPass_;
}

void TEMailServerLogin::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
  settings.BeginUpdate();
  try {
    settings.WriteString(prefix + "User", user_);
    settings.WriteString(prefix + "Host", host_);
    settings.WriteString(prefix + "Pass", storedPass_);
    settings.WriteString(prefix + "Sender", sender_);
    settings.WriteBool(prefix + "Auth", auth_);
  } catch (...) {
    // The bracket is closed on the failing path too, before the error goes on to the caller.
    settings.EndUpdate();
    throw;
  }
  settings.EndUpdate();
}

std::string TEMailServerLogin::EncipherPass(const std::string& plainPass) {
  PassCipher cipher;
  return ToHex(cipher.Encode(plainPass));
}

std::optional<std::string> TEMailServerLogin::DecipherPass(const std::string& storedPass) {
  std::optional<std::string> bytes = FromHex(storedPass);
  if (!bytes) return std::nullopt;
  PassCipher cipher;
  return cipher.Decode(*bytes);
}

}  // namespace zrv
