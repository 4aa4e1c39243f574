#pragma once
// Exceptions of our own.  Everything the program throws derives from std::runtime_error, whose what()
// is UTF-8 text fit to show to the user as it stands.

#include <QString>

#include <stdexcept>

namespace vorn {

class EVornError : public std::runtime_error {
public:
    explicit EVornError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// A file that cannot be read or written; the message names the file and the system's reason.
class EFileError : public EVornError {
public:
    using EVornError::EVornError;
};

}  // namespace vorn
