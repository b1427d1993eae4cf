#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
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
        a.Wait();
        EXPECT_EQ(first.load(), 200);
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
    const std::string keep = saved ? saved : "";
    unsetenv("ZEF_WORKERS");
    const unsigned byCores = LWorkerPool::DefaultWorkers();
    EXPECT_GE(byCores, 1u);
    EXPECT_LE(byCores, LWorkerPool::kMaxWorkers);
    struct Case {
        const char* value;
        unsigned expected;
    };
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
