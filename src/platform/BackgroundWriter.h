#pragma once
// TBackgroundFileWriter: makes a file's bytes and replaces the file atomically (WriteFileAtomically)
// on a thread of its own, so neither the composing nor the disk's time (the flush to the platter, a
// slow network folder) is spent on the GUI thread.  The latest job wins: a job posted while an
// earlier one still waits replaces it.
//
// Threads: Post, Flush and the destructor are called from the owner's thread (the GUI thread); the
// worker only writes.  The two share one mutex-guarded slot; the worker holds the mutex only to take
// the job or to say it is done, never while it writes, so a Post never waits on the disk.  Results
// come back to the owner's thread as a queued call on `context`.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class QObject;

namespace vorn {

class TBackgroundFileWriter {
public:
    // error: empty when the file was written, else the message of the failure.
    using TDone = std::function<void(const QString& fileName, const QString& error)>;

    // `done` runs on context's thread; context must outlive the writer.
    TBackgroundFileWriter(QObject* context, TDone done);
    // Finishes what was posted, then ends the thread.
    ~TBackgroundFileWriter();
    TBackgroundFileWriter(const TBackgroundFileWriter&) = delete;
    TBackgroundFileWriter& operator=(const TBackgroundFileWriter&) = delete;

    // `make` runs on the writer's thread and returns the file's bytes; what it throws is reported
    // as the job's error and nothing is written.
    using TMake = std::function<QByteArray()>;
    void Post(const QString& fileName, TMake make);
    // A job that writes by itself (a guarded write that decides where the bytes go); what it throws
    // is reported as the job's error.  The latest job wins as for Post.
    using TTask = std::function<void()>;
    void PostTask(const QString& fileName, TTask task);
    // Waits until every posted write has been made (or has failed).
    void Flush();

private:
    struct TJob {
        QString FileName;
        TMake Make;
        TTask Task;
    };
    void Run();

    QObject* FContext;
    TDone FDone;
    std::mutex FMutex;
    std::condition_variable FWake;  // a job was posted, or the writer ends
    std::condition_variable FIdle;  // the worker finished a job
    std::optional<TJob> FPending;
    bool FBusy = false;
    bool FQuit = false;
    std::thread FThread;  // started with the first Post
};

}  // namespace vorn
