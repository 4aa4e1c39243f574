/*
 * Runs file writes on one worker thread, started lazily and fed through a single slot. Post and
 * PostTask fill the slot under the mutex and wake the worker. Run empties the slot, runs the job
 * with the lock released and queues the result to the context object. Flush and the destructor
 * wait on the two condition variables.
 */
#include "BackgroundWriter.h"

#include "AtomicFile.h"
#include "ErrorHandler.h"

#include <QMetaObject>
#include <QObject>

namespace vorn {

TBackgroundFileWriter::TBackgroundFileWriter(QObject* context, TDone done)
    : FContext(context), FDone(std::move(done))
{
}

TBackgroundFileWriter::~TBackgroundFileWriter()
{
    {
        std::lock_guard lock(FMutex);
        FQuit = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TBackgroundFileWriter::Post(const QString& fileName, TMake make)
{
    {
        std::lock_guard lock(FMutex);
        // A job still waiting in the slot is dropped here and reports no result; a job the worker
        // has already taken still finishes.
        FPending = TJob{fileName, std::move(make), {}};
        if (!FThread.joinable())
            FThread = std::thread([this] { Run(); });
    }
    FWake.notify_all();
}

void TBackgroundFileWriter::PostTask(const QString& fileName, TTask task)
{
    {
        std::lock_guard lock(FMutex);
        FPending = TJob{fileName, {}, std::move(task)};
        if (!FThread.joinable())
            FThread = std::thread([this] { Run(); });
    }
    FWake.notify_all();
}

void TBackgroundFileWriter::Flush()
{
    std::unique_lock lock(FMutex);
    FIdle.wait(lock, [this] { return !FPending && !FBusy; });
}

void TBackgroundFileWriter::Run()
{
    std::unique_lock lock(FMutex);
    while (true) {
        // On quit the last posted job is still written: it is the newest state of the file.
        FWake.wait(lock, [this] { return FPending || FQuit; });
        if (!FPending)
            return;
        TJob job = std::move(*FPending);
        FPending.reset();
        // Set before the unlock, so Flush cannot find an empty slot and an idle worker while this
        // job is still running.
        FBusy = true;
        lock.unlock();
        QString error;
        try {
            if (job.Task)
                job.Task();
            else
                WriteFileAtomically(job.FileName, job.Make ? job.Make() : QByteArray());
        } catch (...) {
            error = CurrentExceptionMessage();
        }
        if (FDone) {
            // The callback, name and error are captured by value because the job ends with this
            // loop pass.
            QMetaObject::invokeMethod(
                FContext, [done = FDone, name = job.FileName, error] { done(name, error); }, Qt::QueuedConnection);
        }
        lock.lock();
        FBusy = false;
        FIdle.notify_all();
    }
}

}  // namespace vorn
