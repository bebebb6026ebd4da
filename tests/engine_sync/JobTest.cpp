// The background job: cancel, restart, and what escapes the work function.
#include "SyncCore.h"

#include "Localize.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

using namespace ondrix;
using namespace std::chrono_literals;

namespace {

// Collects the error texts a job reports from its worker.
struct Errors {
    // Held while the worker appends; the tests read texts without it, which is sound only once the
    // job's thread has been joined.
    std::mutex mutex;
    QStringList texts;
    // The returned function keeps a pointer to this object, so the Errors must outlive every run
    // that may still report into it.
    std::function<void(const QString&)> sink()
    {
        return [this](const QString& t) {
            std::lock_guard<std::mutex> lock(mutex);
            texts << t;
        };
    }
};

// Polls for at least one second in total (500 times 2 ms) and returns without a word on timeout,
// so a caller that needs the job idle checks running itself.
void waitIdle(Job& job)
{
    for (int i = 0; i < 500 && job.running.load(); ++i)
        std::this_thread::sleep_for(2ms);
}

} // namespace

TEST(Job, CancelBeforeAnyStart)
{
    Job job;
    job.cancel();
    EXPECT_TRUE(job.cancelled.load());
    EXPECT_FALSE(job.running.load());
    EXPECT_FALSE(job.thread.joinable());
}

TEST(Job, CancelStopsAPollingWorkAndJoins)
{
    Job job;
    std::atomic<bool> returned{false};
    job.start(
        [&](const std::atomic<bool>& cancelled) {
            while (!cancelled.load())
                std::this_thread::sleep_for(1ms);
            returned = true;
        },
        {});
    // No race here: the work cannot return before it sees the cancel below.
    EXPECT_TRUE(job.running.load());
    job.cancel();
    // Holds right after cancel() only if cancel() waited for the work to return, not merely set
    // the flag.
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(job.running.load());
    EXPECT_FALSE(job.thread.joinable());
}

TEST(Job, RestartWhileRunningStopsTheOldRunFirst)
{
    Job job;
    std::atomic<int> oldSawCancel{0};
    std::atomic<bool> oldDone{false};
    std::atomic<bool> newStartedAfterOld{false};
    // Starts as true so that the check at the end also fails if the second work never ran.
    std::atomic<bool> newSawCancelAtStart{true};
    job.start(
        [&](const std::atomic<bool>& cancelled) {
            while (!cancelled.load())
                std::this_thread::sleep_for(1ms);
            oldSawCancel = 1;
            std::this_thread::sleep_for(20ms); // returning slowly: start must still wait
            oldDone = true;
        },
        {});
    job.start(
        [&](const std::atomic<bool>& cancelled) {
            newStartedAfterOld = oldDone.load();
            newSawCancelAtStart = cancelled.load();
        },
        {});
    // Checked before any cancel() by the test, so only the second start() can have stopped the
    // first run.
    EXPECT_EQ(oldSawCancel.load(), 1);
    // Waiting comes before cancel(), which could otherwise raise the flag before the second work
    // has read it.
    waitIdle(job);
    job.cancel();
    EXPECT_TRUE(newStartedAfterOld.load());
    EXPECT_FALSE(newSawCancelAtStart.load());
}

TEST(Job, EscapingExceptionsBecomeOneErrorText)
{
    struct Case {
        std::function<void()> thrower;
        QString want;
    };
    const QString oom = velk::L("Not enough memory - the recording is too long. Please use a shorter recording.");
    ASSERT_FALSE(oom.isEmpty());
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, oom},
        {[] { throw std::bad_array_new_length(); }, oom}, // a kind of bad_alloc
        {[] { // an allocation refused by the library (too large for any memory, so the system is never asked)
             // One above PTRDIFF_MAX, so allocate() throws and deallocate() is never reached;
             // volatile keeps the compiler from treating the size as a known constant.
             volatile std::size_t n = std::size_t(PTRDIFF_MAX) + 1;
             std::allocator<char> a;
             a.deallocate(a.allocate(n), n);
         },
         oom},
        {[] { throw std::runtime_error("Datei kaputt"); }, QStringLiteral("Datei kaputt")},
        {[] { throw 42; }, QStringLiteral("internal error")},
        {[] { throw QString("not a std::exception"); }, QStringLiteral("internal error")},
    };
    for (const Case& c : cases) {
        Job job;
        Errors errors;
        job.start([&](const std::atomic<bool>&) { c.thrower(); }, errors.sink());
        // Lets the run end by itself, so the next check shows that running drops after a throw
        // without the help of cancel().
        waitIdle(job);
        EXPECT_FALSE(job.running.load());
        // Joins the worker before texts is read, and before errors, declared after job and so
        // destroyed first, goes away.
        job.cancel();
        ASSERT_EQ(errors.texts.size(), 1) << c.want.toStdString();
        EXPECT_EQ(errors.texts[0], c.want);
    }
}

TEST(Job, WithoutErrorCallbackExceptionsAreSwallowed)
{
    Job job;
    // An exception that left the thread's function would call std::terminate, so reaching the next
    // lines is part of the test.
    job.start([](const std::atomic<bool>&) { throw std::runtime_error("x"); }, {});
    job.cancel();
    EXPECT_FALSE(job.running.load());
    // A throwing error callback does not end the process either.
    job.start([](const std::atomic<bool>&) { throw std::runtime_error("x"); },
              [](const QString&) { throw std::runtime_error("y"); });
    job.cancel();
    EXPECT_FALSE(job.running.load());
}

TEST(Job, DestroyedWhileRunningCancelsAndJoins)
{
    // Declared outside the block so that it outlives the job whose worker writes it.
    std::atomic<bool> returned{false};
    {
        Job job;
        job.start(
            [&](const std::atomic<bool>& cancelled) {
                while (!cancelled.load())
                    std::this_thread::sleep_for(1ms);
                returned = true;
            },
            {});
        std::this_thread::sleep_for(5ms);
    } // would terminate the process with a joinable thread
    EXPECT_TRUE(returned.load());
}
