// Age files on hostile bytes, two ways in.
//
// Input that starts with the age version line is read as an age file with
// the passphrase "password" (the one of the seeds and of the age test
// kit): header lines, stanzas, the MAC, the stream of chunks. Work factors
// above 10 are left out; each step doubles the key derivation's time and
// memory, and the bound itself is checked by the unit tests.
//
// Any other input is the archive inside an age file: it is sealed with
// that passphrase and then decrypted like a file from outside. Only an
// authentic file gets as far as unpacking, so this is the way to reach the
// tar reader with names, links, modes and sizes of any kind. The sender of
// an age file knows its passphrase: the archive is as hostile as the rest.
//
// After each run nothing may stand beside the output folder, no private
// unpacking folder may be left in it, and nothing in it may carry set-id
// or sticky bits.
//
// Seeds: kit-* are the age files of the passphrase vectors in
// tests/age/testkit (under its LICENSE), own-* age files Zef wrote with the
// work factor 10, tar-* archives for the second way in (hostile ones among
// them).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzScratch.h"
#include "container/age/AgeContainer.h"
#include "container/age/AgeFormat.h"
#include "util/FileDescriptor.h"
#include "util/StaleTempFolders.h"

namespace {

constexpr const char* kPassphrase = "password";
constexpr int kFuzzWorkFactor = 10;

bool WorkFactorFits(const std::string& path) {
    LFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    zefage::AgeReader reader(fd.Get());
    if (!fd.IsValid() || reader.ReadHeader() != zefage::AgeError::None)
        return true;  // refused before any key is derived
    for (const zefage::AgeStanza& stanza : reader.Header().stanzas) {
        if (stanza.args.size() == 3 && stanza.args[0] == "scrypt") {
            const std::string& factor = stanza.args[2];
            if (factor.size() > 2 || std::atoi(factor.c_str()) > kFuzzWorkFactor)
                return false;
        }
    }
    return true;
}

bool Seal(const uint8_t* data, size_t size, const std::string& path) {
    // A pool of its own that ends with the call: a worker thread that
    // outlived the library's clean-up at exit would leave its per-thread
    // error state behind, which the leak checker reports.
    LWorkerPool pool(1);
    LFileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.IsValid())
        return false;
    zefage::AgeWriter writer(fd.Get(), pool);
    // The lowest work factor: the key derivation is not what is tested.
    return writer.Begin(kPassphrase, 1) == zefage::AgeError::None &&
           writer.Write(data, size) == zefage::AgeError::None &&
           writer.Finish() == zefage::AgeError::None;
}

// Aborts on anything the decryption must never leave behind.
void CheckTree(const std::string& path, bool top) {
    // The names of this process's private folders.
    static const std::string privatePrefix = LTempFolderPrefix(LThisTempFolderMaker());
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (top && name.compare(0, privatePrefix.size(), privatePrefix) == 0)
            std::abort();  // the private unpacking folder was left behind
        const std::string child = path + "/" + name;
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0)
            continue;
        if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX))
            std::abort();
        if (S_ISDIR(st.st_mode)) {
            ::chmod(child.c_str(), (st.st_mode & 07777) | S_IRWXU);  // to be read and cleared
            CheckTree(child, false);
        }
    }
    ::closedir(dir);
}

// The scratch folder holds the input, the sealed file and the output
// folder, nothing else.
void CheckScratch(const std::string& root) {
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && name != "input" && name != "sealed.age" && name != "out")
            std::abort();
    }
    ::closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LFuzzScratch& scratch = LFuzzScratch::Get();
    if (scratch.Root().empty())
        return 0;
    const std::string output = scratch.Root() + "/out";
    const std::string_view version = zefage::kVersionLine;
    std::string agePath;
    if (size >= version.size() && std::memcmp(data, version.data(), version.size()) == 0) {
        agePath = scratch.WriteInput(data, size);
        if (!WorkFactorFits(agePath))
            return 0;
        LAgeCheckPassword(agePath, kPassphrase);
    } else {
        agePath = scratch.Root() + "/sealed.age";
        if (!Seal(data, size, agePath))
            std::abort();
    }
    LAgeReadOptions options;
    options.password = kPassphrase;
    options.outputFolder = output;
    options.overwriteAll = true;
    options.workers = 1;
    LProcessInterfaceSilent silent;
    LAgeReadFile(agePath, options, silent);
    CheckTree(output, true);
    CheckScratch(scratch.Root());
    scratch.Clear(output);
    return 0;
}
