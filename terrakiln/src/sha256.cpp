// Deliberate use of OpenSSL's low-level SHA-256 functions; see Sha256::start.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "terrakiln/src/sha256.hpp"

#include <array>

namespace terrakiln {
namespace {

Error openssl_failed() {
    return Error{"SHA-256 computation failed in OpenSSL"};
}

}  // namespace

// OpenSSL's own SHA-256 functions rather than its EVP interface: they run the same CPU-specific
// code, but EVP brings OpenSSL's provider machinery, which links in most of libcrypto (4 MB,
// some 17,000 relocations applied at every start-up) and costs millions of instructions to set
// up before the first byte is hashed, more than a small bake's own work. OpenSSL 3 marks these
// functions deprecated in favour of EVP; they remain part of its API.
Result<Sha256> Sha256::start() {
    Sha256 sha;
    if (SHA256_Init(&sha.context_) != 1) {
        return openssl_failed();
    }
    return sha;
}

Status Sha256::update(ByteView bytes) {
    if (spent_ || SHA256_Update(&context_, bytes.data(), bytes.size()) != 1) {
        return openssl_failed();
    }
    return {};
}

Result<std::string> Sha256::finish_hex() {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    constexpr unsigned int length = SHA256_DIGEST_LENGTH;
    if (spent_ || SHA256_Final(digest.data(), &context_) != 1) {
        return openssl_failed();
    }
    spent_ = true;
    static constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                     '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string hex;
    hex.reserve(std::size_t{2} * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kDigits[digest[i] >> 4U]);
        hex.push_back(kDigits[digest[i] & 0xFU]);
    }
    return hex;
}

Result<std::string> sha256_hex(ByteView bytes) {
    auto sha = Sha256::start();
    if (!sha) {
        return sha.error();
    }
    if (auto fed = sha.value().update(bytes); !fed) {
        return fed.error();
    }
    return sha.value().finish_hex();
}

}  // namespace terrakiln
