// One worker thread per job; starting again cancels and joins the previous run first.
#include "SyncCore.h"

#include "Localize.h"

#include <new>
#include <stdexcept>
#include <string>

namespace ondrix {

Job::~Job()
{
    cancel();
}

void Job::start(std::function<void(const std::atomic<bool>&)> work, std::function<void(const QString&)> onError)
{
    cancelled.exchange(true);
    if (thread.joinable())
        thread.join();
    running.exchange(false);
    cancelled.exchange(false);
    running.exchange(true);
    thread = std::thread([this, work = std::move(work), onError = std::move(onError)] {
        enum { None, NoMemory, Std, Other } failure = None;
        std::string what;
        try {
            work(cancelled);
        } catch (const std::bad_alloc&) {
            failure = NoMemory;
        } catch (const std::exception& e) {
            failure = Std;
            try {
                what = e.what();
            } catch (...) {
            }
        } catch (...) {
            failure = Other;
        }
        // The text is built after unwinding, when the memory of a failed run is free again; a throwing
        // callback must not end the process either.
        if (failure != None && onError) {
            try {
                if (failure == NoMemory)
                    onError(velk::L("Not enough memory - the recording is too long. Please use a shorter recording."));
                else if (failure == Std)
                    onError(QString::fromLocal8Bit(what.c_str()));
                else
                    onError(QStringLiteral("internal error"));
            } catch (...) {
            }
        }
        running.exchange(false);
    });
}

void Job::cancel()
{
    cancelled.exchange(true);
    if (thread.joinable())
        thread.join();
    running.exchange(false);
}

} // namespace ondrix
