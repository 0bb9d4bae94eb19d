#include "sha256.hpp"

#include <openssl/evp.h>

#include <array>

namespace terrakiln {
namespace {

Error openssl_failed() {
    return Error{"SHA-256 computation failed in OpenSSL"};
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Result<Sha256> Sha256::start() {
    std::unique_ptr<evp_md_ctx_st, Free> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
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
