// The DLL entry point does no work: every reader is created by KRDXOpenDevice.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
