#pragma once
// The program's last line of defence for errors: an exception thrown by any event, timer or dialog
// handler ends that event, its message is shown to the user, and the program runs on.  No exception
// may cross Qt's event loop (Qt is not exception-safe), so TVornApplication catches everything in
// notify(), the one function every event passes through.

#include <QApplication>
#include <QString>

#include <functional>

namespace vorn {

class TVornApplication : public QApplication {
    Q_OBJECT

public:
    TVornApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an error message to the user.  By default a modal message box; tests and headless runs may
// replace it (an empty reporter restores the message box).
using TErrorReporter = std::function<void(const QString& message)>;
void SetErrorReporter(TErrorReporter reporter);
void ShowErrorMessage(const QString& message);

// The message of the exception being handled; call it inside a catch block.  Our own exceptions
// carry UTF-8 text fit for the user; anything else gets a generic text.
QString CurrentExceptionMessage();
// Shows the message of the exception being handled (inside a catch block); never throws.
void HandleCurrentException();

}  // namespace vorn
