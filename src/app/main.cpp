// Program entry: module start, the application, the windows and the event loop, module end.

#include "app/Entry.h"
#include "platform/ErrorHandler.h"

using namespace vorn;

int main(int argc, char* argv[])
{
    ModuleStart();
    TVornApplication app(argc, argv);
    ModuleStartSettings();
    int rc = 1;
    try {
        rc = RunEntry(1500);
    } catch (...) {
        // Start-up or shutdown failed outside any event; the settings are still written below.
        HandleCurrentException();
    }
    ModuleEnd();
    return rc;
}
