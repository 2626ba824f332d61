// SHA-256 and Ed25519 through libcrypto's EVP interface.
#include "libnet/ContentCrypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

namespace kcontent {

namespace {

// Fetched once: an implicit fetch on every digest costs more than hashing a small file.
const EVP_MD* sha256Md() {
    // The static keeps whatever the first fetch returned, null included: after a failed fetch,
    // ok() is false for each later Sha256.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

// The -1 lets fromHex tell a bad character from the digit 0. Both 'b' and 'B' give 11.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Text of nothing but blanks ends with b == e and gives an empty string. The casts matter because
// isspace is undefined for negative char values.
std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

Sha256::Sha256() {
    auto* ctx = EVP_MD_CTX_new();
    if (ctx && sha256Md() && EVP_DigestInit_ex(ctx, sha256Md(), nullptr) == 1) {
        ctx_ = ctx;
    } else {
        // ctx_ stays null here, which is what ok() reports and what turns update() into a no-op.
        EVP_MD_CTX_free(ctx);
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(const void* data, std::size_t size) {
    if (!ctx_ || size == 0) return;
    // update() returns nothing, so the error is remembered for finish() to act on.
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size) != 1) failed_ = true;
}

// Finalising ends the context, so one object gives one digest; hashing something else needs a new
// Sha256.
Digest Sha256::finish() {
    Digest d{};
    unsigned int n = 0;
    // A failed digest is all zero bytes, which no file hashes to in practice; the
    // callers compare it with a signed entry, so it can only refuse.
    if (ctx_ && !failed_ && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &n) == 1 && n == 32)
        return d;
    return Digest{};
}

Digest sha256(const void* data, std::size_t size) {
    Sha256 h;
    h.update(data, size);
    return h.finish();
}

// Reading starts at the descriptor's current offset and leaves it at the end, so a caller that
// needs the bytes again must seek back. Neither output is written when this returns false.
bool sha256Fd(int fd, Digest* digest, uint64_t* size) {
    Sha256 h;
    if (!h.ok()) return false;
    std::vector<uint8_t> buf(1 << 20);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        h.update(buf.data(), static_cast<std::size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    *digest = h.finish();
    *size = total;
    return true;
}

std::string toHex(const uint8_t* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // The high half of the byte comes first: 0xA7 becomes 'a' (10) and then '7'.
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 15];
    }
    return out;
}

bool fromHex(const std::string& text, uint8_t* out, std::size_t size) {
    if (text.size() != size * 2) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // "4f" gives 4 << 4 | 15 = 79. Bytes decoded before a bad digit are already in out when
        // the function returns false, which is why parsePublicKey decodes into a local.
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

PrivateKey::~PrivateKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
    // Without this test a self-move would free the key and then keep the dangling pointer.
    if (this != &other) {
        EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
        pkey_ = other.pkey_;
        other.pkey_ = nullptr;
    }
    return *this;
}

PrivateKey PrivateKey::generate() {
    PrivateKey k;
    // A failed generation returns null, so the caller sees valid() false.
    k.pkey_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    return k;
}

PrivateKey PrivateKey::fromPem(const std::string& pem) {
    PrivateKey k;
    // The BIO reads the string's own memory without copying it, so pem must stay alive until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return k;
    // An empty pass phrase callback: an encrypted key fails instead of prompting.
    EVP_PKEY* p = PEM_read_bio_PrivateKey(bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    BIO_free(bio);
    // Ownership passes to k only for an Ed25519 key; a key of another type is freed here and k
    // stays empty.
    if (p && EVP_PKEY_get_id(p) == EVP_PKEY_ED25519) {
        k.pkey_ = p;
    } else {
        EVP_PKEY_free(p);
    }
    return k;
}

std::string PrivateKey::pem() const {
    if (!pkey_) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    std::string out;
    // The null cipher means the key is written unencrypted, so the returned text is as secret as
    // the key itself.
    if (PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(pkey_), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* p = nullptr;
        const long n = BIO_get_mem_data(bio, &p);
        // p points into the BIO's buffer, so the text is copied before BIO_free.
        if (n > 0) out.assign(p, static_cast<std::size_t>(n));
    }
    BIO_free(bio);
    return out;
}

PublicKey PrivateKey::publicKey() const {
    PublicKey key{};
    // n goes in as the room available and comes back as the length written, hence the check for
    // 32.
    std::size_t n = key.size();
    if (!pkey_ || EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(pkey_), key.data(), &n) != 1 || n != 32)
        return PublicKey{};
    return key;
}

bool PrivateKey::sign(const uint8_t* message, std::size_t size, Signature* out) const {
    if (!pkey_ || !out) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t n = out->size();
    // Ed25519 signs the message itself: no digest is named.
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(pkey_)) == 1 &&
                    EVP_DigestSign(ctx, out->data(), &n, message, size) == 1 && n == 64;
    EVP_MD_CTX_free(ctx);
    return ok;
}

bool verifySignature(const PublicKey& key, const uint8_t* message, std::size_t size, const Signature& sig) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for other errors,
    // so only exactly 1 counts as a valid signature.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestVerify(ctx, sig.data(), sig.size(), message, size) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

std::string publicKeyText(const PublicKey& key) { return "ed25519 " + toHex(key.data(), key.size()); }

bool parsePublicKey(const std::string& text, PublicKey* out) {
    std::string t = trimmed(text);
    // The prefix is dropped only when a blank follows it. "ed25519 " and 64 digits is 72
    // characters; cutting 7 and trimming leaves the 64 that fromHex wants for 32 bytes.
    // "ed25519ab" stays whole and fails on its length.
    if (t.rfind("ed25519", 0) == 0 && t.size() > 7 && std::isspace(static_cast<unsigned char>(t[7])))
        t = trimmed(t.substr(7));
    // Decoding into a local leaves *out unchanged when the text is refused.
    PublicKey k{};
    if (!fromHex(t, k.data(), k.size())) return false;
    *out = k;
    return true;
}

}  // namespace kcontent
