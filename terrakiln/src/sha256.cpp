#include "sha256.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace terrakiln {
namespace {

Error openssl_failed() {
    return Error{"SHA-256 computation failed in OpenSSL"};
}

struct FreeAlgorithm {
    void operator()(EVP_MD* algorithm) const { EVP_MD_free(algorithm); }
};

// SHA-256, fetched once per process. OpenSSL is told not to read its configuration file nor to
// register every legacy algorithm name: both only serve other algorithms, and together they cost
// some 5 million instructions before the first byte is hashed, more than a small bake's own
// work. Null if OpenSSL offers no SHA-256.
const EVP_MD* sha256_algorithm() {
    static const std::unique_ptr<EVP_MD, FreeAlgorithm> algorithm = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_DIGESTS |
                                OPENSSL_INIT_NO_ADD_ALL_CIPHERS,
                            nullptr);
        return std::unique_ptr<EVP_MD, FreeAlgorithm>(EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
    }();
    return algorithm.get();
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Result<Sha256> Sha256::start() {
    std::unique_ptr<evp_md_ctx_st, Free> context(EVP_MD_CTX_new());
    const EVP_MD* algorithm = sha256_algorithm();
    if (!context || algorithm == nullptr ||
        EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
        return openssl_failed();
    }
    return Sha256(std::move(context));
}

Status Sha256::update(ByteView bytes) {
    if (!context_ || EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
        return openssl_failed();
    }
    return {};
}

Result<std::string> Sha256::finish_hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (!context_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 ||
        length != 32) {
        return openssl_failed();
    }
    context_.reset();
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
