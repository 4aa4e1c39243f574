#pragma once
// Driving a modal dialog from a test: the steps run inside the dialog's own event loop, once it is
// shown, and must end by closing it.

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

namespace vorn::test {

// Runs `steps` once `dialog` is visible (inside its modal loop).  Steps that forget to close the
// dialog would hang the test, so it is rejected afterwards when still open.
inline void WhenShown(QDialog& dialog, std::function<void()> steps)
{
    auto* timer = new QTimer(&dialog);
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, &dialog, [timer, &dialog, steps = std::move(steps)] {
        if (!dialog.isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        steps();
        if (dialog.isVisible())
            dialog.reject();
    });
    timer->start();
}

}  // namespace vorn::test
