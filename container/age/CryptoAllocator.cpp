/*
 * Hands libcrypto's allocations to malloc, realloc and free, except that blocks of 16 MiB or more
 * come from posix_memalign with 2 MiB alignment and huge-page advice.
 */
#include "container/age/CryptoAllocator.h"

#include <openssl/crypto.h>
#include <sys/mman.h>

#include <cstdlib>

namespace {

constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kLargeBlock = 16 * 1024 * 1024;

void* Allocate(size_t size, const char*, int) {
    if (size >= kLargeBlock) {
        void* block = nullptr;
        // If posix_memalign fails, the large block falls back to plain malloc.
        if (posix_memalign(&block, kHugePage, size) == 0) {
            // Advice only: without huge pages the block is simply slower.
            madvise(block, size / kHugePage * kHugePage, MADV_HUGEPAGE);
            return block;
        }
    }
    return std::malloc(size);
}

void* Reallocate(void* block, size_t size, const char*, int) {
    return std::realloc(block, size);
}

void Release(void* block, const char*, int) {
    std::free(block);
}

}  // namespace

bool LInstallCryptoAllocator() {
    return CRYPTO_set_mem_functions(Allocate, Reallocate, Release) == 1;
}
