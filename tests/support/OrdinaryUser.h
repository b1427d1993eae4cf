#pragma once
// Tests whose faults only show without root rights (a file that cannot be
// read, a folder that cannot be listed). As root they hand a folder to
// nobody and run the code under test as nobody; as an ordinary user they
// run it as they are.

#include <functional>
#include <string>
#include <vector>

namespace zeftest {

class OrdinaryUserFolder {
public:
    // Below /tmp when root (the test's own folders are private to root),
    // else below the isolation root. Removed with everything in it.
    OrdinaryUserFolder();
    ~OrdinaryUserFolder();
    OrdinaryUserFolder(const OrdinaryUserFolder&) = delete;
    OrdinaryUserFolder& operator=(const OrdinaryUserFolder&) = delete;

    bool IsValid() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // As root: gives everything in the folder to nobody (links themselves,
    // modes unchanged). Call after the fixture is made, before running.
    void HandOver() const;
    // Runs fn in a child process as the ordinary user, with the temporary
    // root inside this folder; returns fn's value (-1 when the child died).
    int Run(const std::function<int()>& fn) const;
    // Runs a program as the ordinary user, with HOME, the XDG folders and
    // the temporary root inside this folder; returns its exit status.
    int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
                   std::string* err = nullptr) const;
    // The folder for temporary files of code run by Run and RunProgram.
    std::string TempRoot() const { return path_ + "/.tmp"; }

private:
    std::string path_;
};

}  // namespace zeftest
