// AES-128-ECB over 1 MiB: the library's cipher (olvo::realaes, as the
// protocol uses it: a new result array per call) against OpenSSL's EVP
// cipher with padding off, in the same run.

#include "olvo/aes.h"

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// 1048576 bytes, a whole number of 16-byte blocks, which the ciphers need because no padding is
// added.
const size_t kPayload = 1 << 20;
const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// The fixed seed gives every benchmark the same bytes, so runs can be compared.
std::vector<unsigned char> payload() {
    std::vector<unsigned char> data(kPayload);
    std::mt19937 rng(117);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    return data;
}

// The input and the key are set up before the loop and stay out of the time; allocating and
// deleting the result is inside it, since that is part of the cost of this call.
void realaes(benchmark::State& state, bool encrypt) {
    std::vector<unsigned char> data = payload();
    olvo::byteArr in(data.data(), data.size());
    olvo::realaes aes;
    aes.setKey(reinterpret_cast<const char*>(kKey));
    for (auto _ : state) {
        olvo::byteArr* out = encrypt ? aes.encrypt(in.getSimple()) : aes.decrypt(in.getSimple());
        // Together these two lines make the compiler treat the result as used and its memory as
        // written, so the work cannot be optimised away.
        benchmark::DoNotOptimize(out->buffer);
        benchmark::ClobberMemory();
        delete out;
    }
    // Turns the time into a rate: 100 iterations count as 104857600 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPayload));
}

// As a connection enciphers a frame's payload: in place, no new array.
// size: the whole 1 MiB, or 128 KiB (the payload of one file-data request).
void realaesInPlace(benchmark::State& state, bool encrypt, size_t size = kPayload) {
    std::vector<unsigned char> data = payload();
    data.resize(size);
    olvo::realaes aes;
    aes.setKey(reinterpret_cast<const char*>(kKey));
    for (auto _ : state) {
        // Each pass works on what the previous one left in the buffer. Restoring the input would
        // add a copy to the measured time.
        bool ok = encrypt ? aes.encryptInPlace(data.data(), data.size()) : aes.decryptInPlace(data.data(), data.size());
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void openssl(benchmark::State& state, bool encrypt) {
    std::vector<unsigned char> in = payload();
    // OpenSSL may ask for room for one block more than the input, hence the 16 spare bytes.
    std::vector<unsigned char> out(kPayload + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx || EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr, encrypt ? 1 : 0) != 1) {
        state.SkipWithError("EVP_CipherInit_ex failed");
        EVP_CIPHER_CTX_free(ctx);
        return;
    }
    // Needed for the length check below: with padding on, decryption holds back the last block and
    // would report 16 bytes fewer. ECB carries nothing from block to block, so the same context
    // serves all iterations without a new set-up.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int n = 0;
        if (EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(kPayload)) != 1 ||
            n != static_cast<int>(kPayload)) {
            state.SkipWithError("EVP_CipherUpdate failed");
            // Leaves the loop rather than the function, so the context is still freed.
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPayload));
}

void BM_realaes_encrypt(benchmark::State& s) { realaes(s, true); }
void BM_realaes_decrypt(benchmark::State& s) { realaes(s, false); }
void BM_realaes_inplace_encrypt(benchmark::State& s) { realaesInPlace(s, true); }
void BM_realaes_inplace_decrypt(benchmark::State& s) { realaesInPlace(s, false); }
// 128 * 1024 is 131072 bytes, an eighth of the full payload and again a whole number of blocks.
void BM_realaes_inplace128k_encrypt(benchmark::State& s) { realaesInPlace(s, true, 128 * 1024); }
void BM_realaes_inplace128k_decrypt(benchmark::State& s) { realaesInPlace(s, false, 128 * 1024); }
void BM_openssl_encrypt(benchmark::State& s) { openssl(s, true); }
void BM_openssl_decrypt(benchmark::State& s) { openssl(s, false); }

}  // namespace

// The encryption runs are registered together, then the decryption runs, so that the report shows
// the library next to OpenSSL. The 128 KiB runs are short enough to be shown in microseconds.
BENCHMARK(BM_realaes_encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_realaes_inplace_encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_realaes_inplace128k_encrypt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_openssl_encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_realaes_decrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_realaes_inplace_decrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_realaes_inplace128k_decrypt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_openssl_decrypt)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
