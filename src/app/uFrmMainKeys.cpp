// Key mode and key polling of the main window.

#include "app/uFrmMain.h"

#include "controls/uFlatBtn.h"

namespace vorn {

std::array<bool, KeyLatchCount> KeyLatches{};

void ClearKeyLatches()
{
    KeyLatches.fill(false);
}

void TFrmMain::FlatBtn4Execute(QObject*)
{
    FlatBtn4->SetDown(!FlatBtn4->Down());
    if (FlatBtn4->Down()) {
        ClearKeyLatches();
        Timer2.start();
    } else {
        Timer2.stop();
    }
}

void TFrmMain::Timer2Timer() {}

}  // namespace vorn
