#pragma once
// Small helpers for tests that work with files: a temporary folder per test, whole-file I/O.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace vorn::test {

class TTempDir {
public:
    TTempDir();
    QString Path(const QString& name) const;  // a path inside the folder
    QString Root() const { return FDir.path(); }
    // Writes bytes into a file inside the folder (making its subfolders) and returns its path.
    QString Write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir FDir;
};

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);

}  // namespace vorn::test
