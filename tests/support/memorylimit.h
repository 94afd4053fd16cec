#pragma once
// Allocations made to fail: an address-space limit that leaves the process little room.
#include "craftedfiles.h"

#include <sys/resource.h>
#include <unistd.h>

// The sanitizers that replace the allocator abort on an allocation they cannot make
// (and keep shadow memory that no address-space limit leaves room for).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define ALLOCATOR_ABORTS_WHEN_OUT_OF_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) \
    || __has_feature(hwaddress_sanitizer)
#define ALLOCATOR_ABORTS_WHEN_OUT_OF_MEMORY 1
#endif
#endif
#ifndef ALLOCATOR_ABORTS_WHEN_OUT_OF_MEMORY
#define ALLOCATOR_ABORTS_WHEN_OUT_OF_MEMORY 0
#endif

namespace fixtures {

// Bytes of address space this process has mapped now.
inline qint64 mappedBytes()
{
    return processStatus("VmSize:");
}

// Lets the process map only extra bytes more while it is set, so that every allocation
// larger than that (above glibc's largest mmap threshold, 32 MB) fails.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(qint64 extra)
    {
        getrlimit(RLIMIT_AS, &m_old);
        const qint64 mapped = mappedBytes();
        rlimit limit = m_old;
        limit.rlim_cur = rlim_t(mapped + extra);
        m_ok = mapped > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_old); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_old {};
    bool m_ok = false;
};

// Runs work in a forked child (see inChild) that a hang of seconds ends and that may map
// only extra bytes more, except under a sanitizer, whose allocator aborts instead.
inline std::string inLimitedChild(unsigned seconds, qint64 extra, const std::function<std::string()>& work)
{
    return inChild([&]() -> std::string {
        alarm(seconds);
#if !ALLOCATOR_ABORTS_WHEN_OUT_OF_MEMORY
        AddressSpaceLimit limit(extra);
        if (!limit.ok())
            return "no address-space limit";
#else
        Q_UNUSED(extra);
#endif
        return work();
    });
}

} // namespace fixtures
