/*
 * Tests the worker pool and its task groups. Work goes to a group, which runs it on the pool's
 * threads and waits only for its own pieces. RunSplit cuts an index range into pieces that start
 * on grain boundaries. The default worker count comes from ZEF_WORKERS or the core count. The last
 * test runs in a forked child with its address space limited, to check that work still completes
 * when threads cannot start.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "task/WorkerPool.h"

TEST(WorkerPool, GroupsWaitForTheirOwnPiecesOnly) {
    LWorkerPool pool(3);
    EXPECT_EQ(pool.Workers(), 3u);
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    {
        LTaskGroup a(pool);
        LTaskGroup b(pool);
        for (int i = 0; i < 200; ++i) {
            a.Run([&] { ++first; });
            b.Run([&] { ++second; });
        }
        // a.Wait returns once a's 200 pieces are done. b's pieces may still be running, so second
        // is only checked after both destructors.
        a.Wait();
        EXPECT_EQ(first.load(), 200);
        // Work added after Wait is still covered, because each group's destructor waits for it.
        a.Run([&] { ++first; });
    }  // the destructors wait
    EXPECT_EQ(first.load(), 201);
    EXPECT_EQ(second.load(), 200);
}

TEST(WorkerPool, SplitCoversTheRangeInWholeGrains) {
    struct Case {
        unsigned workers;
        size_t count, grain;
    };
    for (const Case& c : std::vector<Case>{
             {1, 10, 8}, {2, 16, 8}, {3, 17, 8}, {4, 8, 8}, {2, 1, 8}, {3, 1000, 1}, {2, 0, 8}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.count));
        LWorkerPool pool(c.workers);
        std::vector<std::atomic<int>> hits(c.count);
        std::atomic<int> badStart{0};
        LTaskGroup group(pool);
        group.RunSplit(c.count, c.grain, [&](size_t begin, size_t end) {
            // Each piece must start on a grain boundary, and below, each index must be hit exactly
            // once, with no gap and no overlap.
            if (begin % c.grain != 0)
                ++badStart;
            for (size_t i = begin; i < end; ++i)
                ++hits[i];
        });
        group.Wait();
        EXPECT_EQ(badStart.load(), 0);
        for (size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(hits[i].load(), 1) << "index " << i;
    }
}

TEST(WorkerPool, WorkerCountFromTheEnvironment) {
    const char* saved = getenv("ZEF_WORKERS");
    // The value is copied before unsetenv, since the pointer getenv returned need not survive
    // changes to the environment.
    const std::string keep = saved ? saved : "";
    unsetenv("ZEF_WORKERS");
    const unsigned byCores = LWorkerPool::DefaultWorkers();
    EXPECT_GE(byCores, 1u);
    EXPECT_LE(byCores, LWorkerPool::kMaxWorkers);
    struct Case {
        const char* value;
        unsigned expected;
    };
    // 1, 2 and 4 are taken as given. 0, 9, trailing junk and an empty value are all rejected in
    // favour of the core-based count.
    for (const Case& c : std::vector<Case>{{"1", 1},
                                           {"2", 2},
                                           {"4", 4},
                                           {"0", byCores},
                                           {"9", byCores},
                                           {"2x", byCores},
                                           {"", byCores}}) {
        setenv("ZEF_WORKERS", c.value, 1);
        EXPECT_EQ(LWorkerPool::DefaultWorkers(), c.expected) << "ZEF_WORKERS=" << c.value;
    }
    if (saved)
        setenv("ZEF_WORKERS", keep.c_str(), 1);
    else
        unsetenv("ZEF_WORKERS");
}

// Threads the system will not give (here: no address space left for
// their stacks) are done without; the work still runs, at once, instead
// of the process ending.
TEST(WorkerPool, WorksWithoutTheThreadsItCouldNotStart) {
    // Forking keeps the address-space limit away from the test process. The child reports by exit
    // code: 3 and 4 mean setup failed, 5 means no workers, and 6 means a missed or repeated index.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        if (FILE* f = fopen("/proc/self/statm", "r")) {
            if (fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            fclose(f);
        }
        if (pages <= 0)
            _exit(3);
        // Room for small allocations, not for an 8 MiB thread stack.
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (1 << 20);
        const struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0)
            _exit(4);
        LWorkerPool pool(2);
        // Workers must still report at least one, even if no thread could be started.
        if (pool.Workers() < 1)
            _exit(5);
        std::vector<int> seen(100, 0);
        LTaskGroup group(pool);
        group.RunSplit(seen.size(), 7, [&seen](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                ++seen[i];
        });
        group.Wait();
        for (int n : seen) {
            if (n != 1)
                _exit(6);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A crash in the child shows up here as a signal instead of an exit code.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
