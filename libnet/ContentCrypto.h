// SHA-256 and Ed25519 for signed update content, through libcrypto's EVP interface
// (SHA-256 runs on the CPU's SHA instructions where libcrypto finds them).
//
// Keys: a private key is a PEM PKCS#8 file (as `openssl genpkey -algorithm ed25519`
// writes it); a public key is 32 bytes, written as 64 hex digits. Signatures are the
// 64 raw bytes of RFC 8032 over the whole message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kcontent {

using Digest = std::array<uint8_t, 32>;
using PublicKey = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;

// SHA-256 over data fed in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool ok() const { return ctx_ != nullptr; }
    void update(const void* data, std::size_t size);
    Digest finish();

private:
    void* ctx_ = nullptr;  // EVP_MD_CTX
    bool failed_ = false;
};

Digest sha256(const void* data, std::size_t size);
// SHA-256 and length of what is left to read on fd (read in 1 MiB pieces). False on
// a read error.
bool sha256Fd(int fd, Digest* digest, uint64_t* size);

std::string toHex(const uint8_t* data, std::size_t size);
// Exactly size bytes from 2 * size hex digits (either case). False otherwise.
bool fromHex(const std::string& text, uint8_t* out, std::size_t size);

// Ed25519 private key held by libcrypto.
class PrivateKey {
public:
    PrivateKey() = default;
    ~PrivateKey();
    PrivateKey(PrivateKey&& other) noexcept : pkey_(other.pkey_) { other.pkey_ = nullptr; }
    PrivateKey& operator=(PrivateKey&& other) noexcept;
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;

    static PrivateKey generate();
    // From PEM text; an empty key (valid() false) when it is not an Ed25519 private key.
    static PrivateKey fromPem(const std::string& pem);

    bool valid() const { return pkey_ != nullptr; }
    std::string pem() const;  // PKCS#8 PEM; empty on failure
    PublicKey publicKey() const;
    bool sign(const uint8_t* message, std::size_t size, Signature* out) const;

private:
    void* pkey_ = nullptr;  // EVP_PKEY
};

bool verifySignature(const PublicKey& key, const uint8_t* message, std::size_t size, const Signature& sig);

// "ed25519 " and 64 hex digits, the form of a .pub file.
std::string publicKeyText(const PublicKey& key);
// A key written as 64 hex digits, with or without "ed25519 " before it; blanks around
// are ignored. False for anything else.
bool parsePublicKey(const std::string& text, PublicKey* out);

}  // namespace kcontent
