#pragma once
// Helpers shared by the imaging tests: pictures with content, byte builders, external tools.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>

namespace vorn::test {

// w x h ARGB32 with runs, noise and varying alpha (deterministic for a seed).
QImage MakeTestPicture(int w, int h, unsigned seed);

// A byte string from a list of values.
QByteArray Bytes(std::initializer_list<int> values);
void AppendLE16(QByteArray& a, int v);
void AppendLE32(QByteArray& a, uint32_t v);
void AppendBE16(QByteArray& a, int v);
void AppendBE32(QByteArray& a, uint32_t v);

// Contents of a test fixture compiled into the binary (":/fixtures/<name>").
QByteArray Fixture(const QString& name);
// The 23 x 9 reference picture of the fixtures (from its raw RGBA bytes).
QImage FixtureReference();

// Runs a program; true with its standard output when it exits with 0.
bool RunTool(const QString& program, const QStringList& args, QByteArray& out, const QByteArray& input = {});
// Pillow under the system python, when installed.
bool HavePillow();
bool HaveImageMagick();
// The picture another tool decodes from `path`, as ARGB32 (RGBA bytes from the tool).
bool PillowRead(const QString& path, QImage& image);
bool ImageMagickRead(const QString& path, QImage& image);

}  // namespace vorn::test
