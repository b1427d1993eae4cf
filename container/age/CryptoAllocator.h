#pragma once
// Memory for libcrypto: large blocks (scrypt needs 256 MiB at the work
// factor of age files) are aligned to 2 MiB and marked for transparent huge
// pages, which spares the key derivation most of its page faults and TLB
// misses. Everything else goes to malloc as before.

// Installs the allocator; must run before libcrypto allocates anything
// (at the start of main). False when it is too late (nothing changes).
bool LInstallCryptoAllocator();
