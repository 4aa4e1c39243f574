#pragma once
// The splash window: a borderless 512 x 256 picture ("SPLASH") in the centre of the screen while the
// program starts.

#include <QWidget>

class QLabel;

namespace vorn {

class TFrmSplash : public QWidget {
    Q_OBJECT

public:
    explicit TFrmSplash(QWidget* parent = nullptr);

    void FormCreate();

    QLabel* Image1 = nullptr;
};

}  // namespace vorn
