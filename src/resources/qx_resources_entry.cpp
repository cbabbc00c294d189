// The entry point of qxResources.dll, a library of icons only: it asks for no
// per-thread notifications and does nothing else. The library is linked
// without the C runtime, so this is the whole of its code.
#include <windows.h>

extern "C" BOOL WINAPI QxResourcesEntry(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}
