// Console development-kit functions that guest code calls by their interface
// names. Arguments and results follow the console calling convention: integer
// arguments in r3..r10, pointers are guest addresses, the result in r3, and
// out-parameters are written big-endian into guest memory.
#pragma once

#include "kiln/guest_function.h"

namespace xdk {

// ---- Loader -------------------------------------------------------------------
KILN_GUEST_DECLARE(LoadLibraryA);

// ---- Threads ------------------------------------------------------------------
KILN_GUEST_DECLARE(GetCurrentThreadId);
KILN_GUEST_DECLARE(Sleep);
KILN_GUEST_DECLARE(SleepEx);
KILN_GUEST_DECLARE(SwitchToThread);
KILN_GUEST_DECLARE(XSetThreadProcessor);
KILN_GUEST_DECLARE(SetThreadPriority);
KILN_GUEST_DECLARE(_beginthreadex);

// ---- Time ---------------------------------------------------------------------
KILN_GUEST_DECLARE(GetTickCount);
KILN_GUEST_DECLARE(QueryPerformanceCounter);
KILN_GUEST_DECLARE(QueryPerformanceFrequency);
KILN_GUEST_DECLARE(KeQueryPerformanceFrequency);

// ---- Thread-local slots -------------------------------------------------------
KILN_GUEST_DECLARE(KeTlsAlloc);
KILN_GUEST_DECLARE(KeTlsGetValue);
KILN_GUEST_DECLARE(KeTlsSetValue);

// ---- Kernel objects -----------------------------------------------------------
KILN_GUEST_DECLARE(CreateSemaphoreA);
KILN_GUEST_DECLARE(ReleaseSemaphore);
KILN_GUEST_DECLARE(WaitForSingleObject);
KILN_GUEST_DECLARE(WaitForSingleObjectEx);
KILN_GUEST_DECLARE(CreateEventA);
KILN_GUEST_DECLARE(SetEvent);
KILN_GUEST_DECLARE(ResetEvent);
KILN_GUEST_DECLARE(CloseHandle);
KILN_GUEST_DECLARE(GetLastError);
KILN_GUEST_DECLARE(RtlInitializeCriticalSection);
KILN_GUEST_DECLARE(RtlEnterCriticalSection);
KILN_GUEST_DECLARE(RtlLeaveCriticalSection);
KILN_GUEST_DECLARE(XGetVideoMode);  // 48-byte video mode record

// ---- Memory -------------------------------------------------------------------
KILN_GUEST_DECLARE(XPhysicalAlloc);
KILN_GUEST_DECLARE(XPhysicalProtect);
KILN_GUEST_DECLARE(XPhysicalFree);
KILN_GUEST_DECLARE(XMemSet);
KILN_GUEST_DECLARE(GlobalMemoryStatus);

// ---- C runtime ----------------------------------------------------------------
KILN_GUEST_DECLARE(srand);
KILN_GUEST_DECLARE(rand);
KILN_GUEST_DECLARE(memset);
KILN_GUEST_DECLARE(memcpy);
KILN_GUEST_DECLARE(XMemCpy);
KILN_GUEST_DECLARE(strncmp);
KILN_GUEST_DECLARE(atexit);
KILN_GUEST_DECLARE(malloc);
KILN_GUEST_DECLARE(free);

}  // namespace xdk

namespace xdk::crt {
// Runs the functions registered with atexit, last registered first, once
// each; the image's start routine calls it when the title's main returns.
void RunExitList(PPCContext& ctx, uint8_t* base);
}  // namespace xdk::crt
