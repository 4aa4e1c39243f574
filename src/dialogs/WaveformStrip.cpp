#include "dialogs/WaveformStrip.h"

#include "model/KeyTable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {

namespace {
constexpr int kBuckets = kWaveformBuckets;
constexpr int kHandleGrip = 4;  // pixels either side of a handle that grab it
// How long the application's end waits for the readers still running.  A reader looks at its flag
// between packets, so only one stuck in a read of the file (a hung share) takes that long.
constexpr auto kReaderExitWait = std::chrono::seconds(3);

class TReaders;
TReaders& Readers();

// The readers of every strip.  They run detached, so that neither a strip's end nor a file on a hung
// share holds up the GUI thread.  A reader must not outlive the application, though: it would post its
// result into an application being destroyed, and go on using Qt (files, the peaks cache) while the
// program's statics are torn down.  So the application's end cancels every reader and waits for them
// (a bounded while); one left behind after that posts nothing.
class TReaders {
public:
    // On the GUI thread, before the reader's thread starts.
    void Started(const std::shared_ptr<std::atomic<bool>>& cancel)
    {
        const std::lock_guard lock(FLock);
        if (!FRoutine) {
            FRoutine = true;
            FClosed = false;
            qAddPostRoutine([] { Readers().Close(); });
        }
        FRunning.push_back(cancel);
    }
    // On a reader's thread: hands `result` to the GUI thread's event queue, unless the reader was
    // cancelled or the application is ending.  Under the lock, so the application's end cannot begin
    // while the call is being posted.
    void Post(const std::atomic<bool>& cancel, std::function<void()> result)
    {
        const std::lock_guard lock(FLock);
        QCoreApplication* app = QCoreApplication::instance();
        if (FClosed || !app || cancel.load(std::memory_order_relaxed))
            return;
        QMetaObject::invokeMethod(app, std::move(result), Qt::QueuedConnection);
    }
    // On a reader's thread, as the last thing it does with Qt.
    void Finished(const std::shared_ptr<std::atomic<bool>>& cancel)
    {
        const std::lock_guard lock(FLock);
        FRunning.erase(std::remove(FRunning.begin(), FRunning.end(), cancel), FRunning.end());
        FIdle.notify_all();
    }

private:
    // Called by the application's destructor, before Qt is torn down.
    void Close()
    {
        std::unique_lock lock(FLock);
        FClosed = true;
        FRoutine = false;  // a later application registers again
        for (const auto& cancel : FRunning)
            cancel->store(true, std::memory_order_relaxed);
        FIdle.wait_for(lock, kReaderExitWait, [this] { return FRunning.empty(); });
    }

    std::mutex FLock;
    std::condition_variable FIdle;
    std::vector<std::shared_ptr<std::atomic<bool>>> FRunning;  // the cancel flags of the running readers
    bool FClosed = false;
    bool FRoutine = false;
};

TReaders& Readers()
{
    // Never destroyed: a reader left behind at the end may still finish during the program's exit.
    static TReaders* readers = new TReaders;
    return *readers;
}
}  // namespace

TWaveformStrip::TWaveformStrip(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::IBeamCursor);
}

TWaveformStrip::~TWaveformStrip()
{
    if (FCancel)
        FCancel->store(true, std::memory_order_relaxed);
}

namespace {
QString StampOf(const QString& fileName)
{
    const QFileInfo info(fileName);
    return info.exists() ? QStringLiteral("%1/%2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch())
                         : QString();
}
}  // namespace

void TWaveformStrip::Load(const QString& fileName)
{
    const QString stamp = fileName.isEmpty() ? QString() : StampOf(fileName);
    if (fileName == FFileName && stamp == FFileStamp && (FPeaks || FCancel || !FFailure.isEmpty()))
        return;
    FFileStamp = stamp;
    if (FCancel)
        FCancel->store(true, std::memory_order_relaxed);
    FCancel.reset();
    FPeaks.reset();
    FFailure.clear();
    FFileName = fileName;
    update();
    if (fileName.isEmpty())
        return;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    FCancel = cancel;
    // The result comes back through the application's event queue.  The flag is set on the GUI thread
    // (a newer Load, the strip's end) and read there before the strip is touched, so a late result of
    // a strip that is gone is dropped without looking at it.  The cache folder is looked up here: it
    // depends on the application's name.
    const QString folder = WavePeaksCacheFolder();
    Readers().Started(cancel);
    std::thread([this, cancel, fileName, folder] {
        std::shared_ptr<const TWavePeaks> peaks;
        QString failure;
        const auto sketch = [this, cancel](const TWavePeaks& first) {
            auto shown = std::make_shared<const TWavePeaks>(first);
            Readers().Post(*cancel, [this, cancel, shown] {
                if (cancel->load(std::memory_order_relaxed) || FPeaks)
                    return;
                FPeaks = shown;
                update();
                emit SketchReady();
            });
        };
        try {
            peaks = std::make_shared<const TWavePeaks>(
                CachedWavePeaks(fileName, kBuckets, cancel.get(), folder, 2, sketch));
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("The file could not be read.");
        }
        Readers().Post(*cancel, [this, cancel, peaks, failure] {
            if (cancel->load(std::memory_order_relaxed))
                return;
            FCancel.reset();
            FPeaks = failure.isEmpty() ? peaks : nullptr;
            FFailure = failure;
            update();
            emit PeaksReady();
        });
        Readers().Finished(cancel);
    }).detach();
}

void TWaveformStrip::SetRange(TMediaTime start, TMediaTime end)
{
    if (start == FStart && end == FEnd)
        return;
    FStart = start;
    FEnd = end;
    update();
}

void TWaveformStrip::SetPosition(TMediaTime position)
{
    if (position == FPosition)
        return;
    FPosition = position;
    update();
}

void TWaveformStrip::SetInteractive(bool on)
{
    if (on == FInteractive)
        return;  // a drag in progress goes on (the owner calls this at every change of the range)
    FInteractive = on;
    FDrag = TDrag::None;
    setCursor(on ? Qt::IBeamCursor : Qt::ArrowCursor);
    update();
}

QRect TWaveformStrip::Plot() const
{
    return rect().adjusted(1, 1, -1, -1);
}

TMediaTime TWaveformStrip::TimeAtX(int x) const
{
    const QRect plot = Plot();
    if (!FPeaks || plot.width() <= 1)
        return 0;
    const double share = std::clamp(static_cast<double>(x - plot.left()) / (plot.width() - 1), 0.0, 1.0);
    return static_cast<TMediaTime>(share * static_cast<double>(FPeaks->Duration));
}

int TWaveformStrip::XAtTime(TMediaTime time) const
{
    const QRect plot = Plot();
    if (!FPeaks || FPeaks->Duration <= 0)
        return plot.left();
    const double share = std::clamp(static_cast<double>(time) / static_cast<double>(FPeaks->Duration), 0.0, 1.0);
    return plot.left() + static_cast<int>(share * (plot.width() - 1) + 0.5);
}

void TWaveformStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect plot = Plot();
    painter.fillRect(rect(), palette().color(QPalette::Mid));
    painter.fillRect(plot, QColor(0x20, 0x24, 0x2a));
    if (!FPeaks) {
        painter.setPen(QColor(0xc8, 0xc8, 0xc8));
        QString text;
        if (!FFailure.isEmpty())
            text = FFailure;
        else if (!FFileName.isEmpty())
            text = IsJapaneseUI() ? QStringLiteral("波形を読み込んでいます...") : QStringLiteral("Reading the waveform...");
        painter.drawText(plot.adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(text, Qt::ElideMiddle, plot.width() - 8));
        return;
    }
    const TWavePeaks& peaks = *FPeaks;
    const TMediaTime end = FEnd < 0 || FEnd > peaks.Duration ? peaks.Duration : FEnd;
    const int x0 = XAtTime(FStart);
    const int x1 = XAtTime(end);
    if (x1 >= x0)
        painter.fillRect(QRect(QPoint(x0, plot.top()), QPoint(x1, plot.bottom())), QColor(0x2f, 0x4f, 0x7a));

    // One vertical line per column, from the lowest to the highest sample of the buckets it covers.
    const int width = plot.width();
    const double mid = plot.top() + (plot.height() - 1) / 2.0;
    const double half = (plot.height() - 1) / 2.0;
    const int buckets = peaks.Buckets();
    for (int c = 0; c < width && buckets > 0; ++c) {
        const int b0 = static_cast<int>(static_cast<int64_t>(c) * buckets / width);
        const int b1 = std::max(b0 + 1, static_cast<int>(static_cast<int64_t>(c + 1) * buckets / width));
        float lo = 0.0f;
        float hi = 0.0f;
        for (int b = b0; b < std::min(b1, buckets); ++b) {
            lo = std::min(lo, peaks.Low[static_cast<size_t>(b)]);
            hi = std::max(hi, peaks.High[static_cast<size_t>(b)]);
        }
        const int x = plot.left() + c;
        const bool inside = x >= x0 && x <= x1;
        QColor colour = inside ? QColor(0x9c, 0xd3, 0xff) : QColor(0x6a, 0x74, 0x80);
        if (peaks.Approximate)
            colour.setAlpha(140);  // a sketch, until the exact outline is read
        painter.setPen(colour);
        const int yTop = static_cast<int>(mid - static_cast<double>(hi) * half);
        const int yBottom = static_cast<int>(mid - static_cast<double>(lo) * half + 0.5);
        painter.drawLine(x, yTop, x, std::max(yTop, yBottom));
    }

    // The range's handles, and the preview position.
    const QColor handle = FInteractive ? QColor(0xff, 0xc8, 0x3c) : QColor(0x90, 0x90, 0x90);
    painter.setPen(QPen(handle, 2));
    painter.drawLine(x0, plot.top(), x0, plot.bottom());
    painter.drawLine(x1, plot.top(), x1, plot.bottom());
    painter.setPen(Qt::NoPen);
    painter.setBrush(handle);
    painter.drawPolygon(QPolygon({QPoint(x0, plot.top()), QPoint(x0 + 6, plot.top()), QPoint(x0, plot.top() + 6)}));
    painter.drawPolygon(QPolygon({QPoint(x1, plot.top()), QPoint(x1 - 6, plot.top()), QPoint(x1, plot.top() + 6)}));
    if (FPosition >= 0) {
        const int xp = XAtTime(FPosition);
        painter.setPen(QPen(QColor(0xff, 0x50, 0x50), 1));
        painter.drawLine(xp, plot.top(), xp, plot.bottom());
    }
}

void TWaveformStrip::Pick(TDrag what, int x)
{
    const TMediaTime time = TimeAtX(x);
    if (what == TDrag::Start)
        emit StartPicked(time);
    else if (what == TDrag::End)
        emit EndPicked(time);
}

void TWaveformStrip::mousePressEvent(QMouseEvent* event)
{
    if (!FInteractive || !FPeaks) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int x = event->position().toPoint().x();
    if (event->button() == Qt::LeftButton) {
        // A press on the end's handle (and not on the start's as well) drags the end.
        const TMediaTime end = FEnd < 0 || FEnd > FPeaks->Duration ? FPeaks->Duration : FEnd;
        const bool onEnd = std::abs(x - XAtTime(end)) <= kHandleGrip;
        const bool onStart = std::abs(x - XAtTime(FStart)) <= kHandleGrip;
        FDrag = onEnd && !onStart ? TDrag::End : TDrag::Start;
    } else if (event->button() == Qt::RightButton) {
        FDrag = TDrag::End;
    } else {
        QWidget::mousePressEvent(event);
        return;
    }
    Pick(FDrag, x);
    event->accept();
}

void TWaveformStrip::mouseMoveEvent(QMouseEvent* event)
{
    if (FDrag == TDrag::None || !FPeaks) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    Pick(FDrag, event->position().toPoint().x());
    event->accept();
}

void TWaveformStrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (FDrag != TDrag::None && FPeaks)
        Pick(FDrag, event->position().toPoint().x());
    FDrag = TDrag::None;
    QWidget::mouseReleaseEvent(event);
}

}  // namespace vorn
