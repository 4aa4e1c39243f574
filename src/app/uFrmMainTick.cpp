// The playback tick of the main window (Timer1, every 100 ms).

#include "app/uFrmMain.h"

namespace vorn {

void TFrmMain::Timer1Timer() {}

}  // namespace vorn
