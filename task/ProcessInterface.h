#pragma once
// The job interface: every long operation is a function
//   LProcessResult Process(LProcessInterface&, Job&)
// that reports status, progress and errors through the interface and asks
// it whether to stop. Signal objects are pipes, so a wait can sleep on a
// descriptor instead of spinning.

#include <sys/select.h>

#include <cstdint>

enum LProcessResult : int {
    eProcessSuccess = 0,  // finished, or the awaited signal arrived
    eProcessStopped = 1,  // stop requested
    eProcessError = 2,    // failed, or a wait timed out
};

// A wait of this many milliseconds has no time limit.
inline constexpr unsigned int kWaitForever = 0xFFFFFFFFu;

// Non-owning pair of pipe descriptors.
struct LSignalObjectRef {
    int readFd = -1;
    int writeFd = -1;

    void Set() const;
    void Reset() const;
    bool IsSet() const;                          // zero-time readiness poll
    bool Wait(unsigned int milliseconds) const;  // true when set within the time
};

// Owns an anonymous non-blocking, close-on-exec pipe.
class LSignalObject {
public:
    LSignalObject();
    ~LSignalObject();
    LSignalObject(const LSignalObject&) = delete;
    LSignalObject& operator=(const LSignalObject&) = delete;

    bool IsValid() const { return ref_.readFd >= 0; }
    void Set() const { ref_.Set(); }
    void Reset() const { ref_.Reset(); }
    bool IsSet() const { return ref_.IsSet(); }
    bool Wait(unsigned int milliseconds) const { return ref_.Wait(milliseconds); }
    LSignalObjectRef Ref() const { return ref_; }
    operator LSignalObjectRef() const { return ref_; }

private:
    LSignalObjectRef ref_;
};

// A set of read descriptors; at most 255 members, further additions are ignored.
class LSignalObjectGroup {
public:
    static constexpr int kMaxMembers = 255;
    LSignalObjectGroup();
    void Add(LSignalObjectRef signal);
    int Count() const { return count_; }
    int HighestFd() const { return highest_; }
    const fd_set& Set() const { return set_; }
    // Waits up to milliseconds for any member; true when one is readable.
    bool Wait(unsigned int milliseconds) const;
    bool Contains(int fd) const;

private:
    fd_set set_;
    int highest_ = -1;
    int count_ = 0;
};

class LProcessInterface {
public:
    virtual bool IsToStop() = 0;
    // true if a stop was requested during the wait, false when the time ran out
    virtual bool ProcessWait(unsigned int milliseconds) = 0;
    // 0 signal arrived, 1 stop requested, 2 time-out
    virtual LProcessResult ProcessWaitSignal(LSignalObjectRef signal,
                                             unsigned int milliseconds) = 0;
    virtual LProcessResult ProcessWaitSignalObjectGroup(LSignalObjectGroup& group,
                                                        unsigned int milliseconds) = 0;
    virtual void SetError(const char* text) { (void)text; }
    // line 0 is the main status line, any line >= 1 the second one
    virtual void SetStatus(const char* text, int line) { (void)text, (void)line; }
    virtual void SetProgress(double fraction) { (void)fraction; }
    virtual void SetProgressIndeterminateOn() {}
    virtual void SetProgressIndeterminateOff() {}

protected:
    ~LProcessInterface() = default;
};

class LProcessEventsHandler {
public:
    virtual bool IsProcessEventHandlerToStop() const = 0;

protected:
    ~LProcessEventsHandler() = default;
};

// No user interface and no stop.
class LProcessInterfaceSilent : public LProcessInterface {
public:
    virtual ~LProcessInterfaceSilent() = default;
    bool IsToStop() override { return false; }
    bool ProcessWait(unsigned int milliseconds) override;
    LProcessResult ProcessWaitSignal(LSignalObjectRef signal, unsigned int milliseconds) override;
    LProcessResult ProcessWaitSignalObjectGroup(LSignalObjectGroup& group,
                                                unsigned int milliseconds) override;
};

// Forwards to a parent, mapping progress p to offset + p * scale. The
// indeterminate switches are swallowed.
class LProcessInterfaceRecursiveSubProcess : public LProcessInterface {
public:
    LProcessInterfaceRecursiveSubProcess(LProcessInterface& parent, double offset, double scale)
        : parent_(&parent), offset_(offset), scale_(scale) {}
    virtual ~LProcessInterfaceRecursiveSubProcess() = default;
    bool IsToStop() override { return parent_->IsToStop(); }
    bool ProcessWait(unsigned int ms) override { return parent_->ProcessWait(ms); }
    LProcessResult ProcessWaitSignal(LSignalObjectRef s, unsigned int ms) override {
        return parent_->ProcessWaitSignal(s, ms);
    }
    LProcessResult ProcessWaitSignalObjectGroup(LSignalObjectGroup& g, unsigned int ms) override {
        return parent_->ProcessWaitSignalObjectGroup(g, ms);
    }
    void SetError(const char* text) override { parent_->SetError(text); }
    void SetStatus(const char* text, int line) override { parent_->SetStatus(text, line); }
    void SetProgress(double p) override { parent_->SetProgress(offset_ + p * scale_); }
    void SetProgressIndeterminateOn() override {}
    void SetProgressIndeterminateOff() override {}

private:
    LProcessInterface* parent_;
    double offset_;
    double scale_;
};

// Formats (truncating at 8191 bytes) and passes the text to SetError.
void ProcessSetErrorFormat(LProcessInterface& process, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
