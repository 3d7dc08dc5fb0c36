// SHA-1 alone in the benchmark's own process, the reference that sees the same load as
// the items set against it: OpenSSL's EVP digest of the data in pieces of `piece` bytes,
// one digest a piece, as a chunker hashes its chunks.
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace bench_ref {

inline void sha1_pieces(benchmark::State& state, const std::uint8_t* data, std::size_t size, std::size_t piece) {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        for (std::size_t off = 0; off < size; off += piece) {
            unsigned int dl = 0;
            EVP_DigestInit_ex(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, data + off, std::min(piece, size - off));
            EVP_DigestFinal_ex(ctx, digest, &dl);
            benchmark::DoNotOptimize(digest);
        }
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace bench_ref
