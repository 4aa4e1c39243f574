#include "ErrorHandler.h"

#include <QMessageBox>
#include <QWidget>

#include <exception>
#include <new>

namespace vorn {

namespace {

void MessageBoxReporter(const QString& message)
{
    QWidget* parent = QApplication::activeWindow();
    QMessageBox::critical(parent, QStringLiteral("VORN"), message);
}

TErrorReporter& Reporter()
{
    static TErrorReporter reporter = MessageBoxReporter;
    return reporter;
}

}  // namespace

TVornApplication::TVornApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVornApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleCurrentException();
        // The event counts as handled: it ended where the error arose.
        return true;
    }
}

void SetErrorReporter(TErrorReporter reporter)
{
    Reporter() = reporter ? std::move(reporter) : TErrorReporter(MessageBoxReporter);
}

void ShowErrorMessage(const QString& message)
{
    // A copy, so a reporter that replaces itself while it runs stays alive until it returns.
    const TErrorReporter reporter = Reporter();
    reporter(message);
}

QString CurrentExceptionMessage()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory.");
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? QStringLiteral("An unknown error occurred.") : text;
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

void HandleCurrentException()
{
    try {
        ShowErrorMessage(CurrentExceptionMessage());
    } catch (...) {
        // The reporter itself failed (a message box that cannot be shown); the program still runs on.
    }
}

}  // namespace vorn
