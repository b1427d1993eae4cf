/*
 * Hands out names built from a buffer of random bytes, refilled from the kernel's generator or,
 * failing that, from a seeded fallback, and uses them to create or name a file in a folder. Both
 * functions retry only when the name is already taken. They draw from the caller's
 * LTemporaryNames, so every name comes from the same buffer.
 */
#include "container/format/TemporaryNames.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

std::string LTemporaryNames::Next() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t kNameBytes = 12;
    // used_ starts at the buffer's size, so the first call refills; 3072 bytes give 256 names of
    // twelve before the next refill.
    if (used_ + kNameBytes > sizeof random_)
        Refill();
    std::string name = ".zef-";
    for (size_t i = 0; i < kNameBytes; ++i)
        name += kLetters[random_[used_ + i] % (sizeof kLetters - 1)];
    used_ += kNameBytes;
    return name;
}

void LTemporaryNames::Refill() {
    used_ = 0;
    size_t got = 0;
    while (got < sizeof random_) {
        const ssize_t n = getrandom(random_ + got, sizeof random_ - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got == sizeof random_)
        return;
    // Without the kernel's generator the names are still hard to guess,
    // and O_EXCL keeps a guessed one harmless.
    static unsigned counter = 0;
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t seed = uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30 ^ uint64_t(getpid()) << 16 ^
                    uint64_t(reinterpret_cast<uintptr_t>(this)) ^ ++counter;
    // Only the bytes the kernel did not supply are filled, each from the top byte of the state
    // after one more step.
    for (size_t i = got; i < sizeof random_; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        random_[i] = static_cast<unsigned char>(seed >> 56);
    }
}

LFileDescriptor LCreateTemporaryFile(int folder, LTemporaryNames& names, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = names.Next();
        LFileDescriptor fd(openat(folder, name.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                  0666));
        // Any failure other than a name already taken ends the attempts with errno as openat left
        // it; after 100 taken names it gives up with an invalid descriptor.
        if (fd.IsValid() || errno != EEXIST)
            return fd;
    }
    return LFileDescriptor();
}

bool LNameUnnamedPrivately(int fd, int folder, LTemporaryNames& names, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = names.Next();
        if (LLinkUnnamed(fd, folder, name.c_str()))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}
