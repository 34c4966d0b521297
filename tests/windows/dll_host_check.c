/*
 * A Windows host of the DLL: loads it with LoadLibraryA, resolves every export by name and
 * by ordinal, and calls each through a KRDX_CALL pointer (__stdcall on 32 bits, the one
 * x64 convention on 64 bits). A wrong calling convention or argument size moves the stack
 * pointer across the call, which the checks below catch.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "krdxReadCardDriver.h"

/* Counts failed checks for the whole run; EXPECT, CALL_CHECKED and the export loop add to it. main
   first fills the export table and stops if any entry is wrong, then takes one handle through the
   calls, with SilentPipe standing in for a reader. Later expectations rest on the error state that
   earlier calls left in that handle, so the order of the calls matters. The exit status is 0 only
   if the count is still zero at the end. */
static int failures = 0;

/* Reports and carries on, so one run lists every failed check. The do-while form makes the macro a
   single statement, also under an if without braces. */
#define EXPECT(cond)                                              \
  do {                                                            \
    if (!(cond)) {                                                \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);  \
      ++failures;                                                 \
    }                                                             \
  } while (0)

/* The order is part of the check: the name at index i must have ordinal i + 1, so KRDXBeep at
   index 6 is ordinal 7. A name moved here also shifts the numbers that main uses. */
static const char *const kNames[22] = {
    "KRDXOpenDevice",       "KRDXSetCardType",      "KRDXGetTwoIdErrorInfo",
    "KRDXGetTwoIdErrorCode", "KRDXSetIdCallBack",   "KRDXGetTwoIdInfoByPsamServer",
    "KRDXBeep",             "KRDXRequestB",         "KRDXSelectB",
    "KRDXCloseDevice",      "KRDXSendCpuCommand",   "KRDXGetTwoGenerationIDCardNo",
    "KRDXGetDeviceNo",      "KRDXGetMcuSerailNo",   "KRDXRequest",
    "KRDXAnticoll",         "KRDXSelect",           "KRDXResetCpuCard",
    "KRDXSendCOSCommand",   "KRDXGetCardNo",        "KRDXResetCpuCardNoGetCardNo",
    "KRDXGetErrorCode"};

/* Indexed by ordinal, 1 to 22, hence 23 slots; slot 0 is not used. */
static FARPROC exports[23];

/* FARPROC to a real signature, through the generic function pointer type. */
#define AS(type, f) ((type)(void (*)(void))(f))

static uintptr_t StackPointer(void) {
  uintptr_t sp;
#if defined(__x86_64__)
  __asm__ volatile("movq %%rsp, %0" : "=r"(sp));
#else
  __asm__ volatile("movl %%esp, %0" : "=r"(sp));
#endif
  return sp;
}

/* Runs one call and checks that the stack pointer came back where it was. */
#define CALL_CHECKED(result, call)                                         \
  do {                                                                     \
    uintptr_t before_ = StackPointer();                                    \
    result = (call);                                                       \
    uintptr_t after_ = StackPointer();                                     \
    if (before_ != after_) {                                               \
      fprintf(stderr, "stack moved by %lld across %s\n",                   \
              (long long)(after_ - before_), #call);                       \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

/* A pipe that swallows commands and never answers: every exchange fails with code 3. */
static int32_t KRDX_CALL SilentPipe(KRDX_HANDLE handle, int32_t direction, uint8_t *buffer,
                                    int32_t size) {
  (void)handle;
  (void)buffer;
  (void)size;
  /* Sending reports success and only the reading direction returns 0, so an exchange gets past its
     send step and fails on the missing answer. */
  return direction == KRDX_TRANSFER_TO_READER ? 1 : 0;
}

static int callbackCalls = 0;
static int32_t KRDX_CALL CountCalls(int32_t a, int32_t b, int32_t c, int32_t d) {
  (void)a; (void)b; (void)c; (void)d;
  ++callbackCalls;
  return 0;
}

/* These types fix how many bytes a caller pushes, while under __stdcall the callee removes the
   number it was built with. An int32_t or a pointer takes 4 bytes here, so an export with one such
   argument more or less leaves the stack pointer 4 bytes off. */
typedef KRDX_HANDLE(KRDX_CALL *OpenFn)(const char *, int32_t, int32_t, int32_t, int32_t,
                                       TransferFunction);
typedef void(KRDX_CALL *HandleVoidFn)(KRDX_HANDLE);
typedef int32_t(KRDX_CALL *HandleFn)(KRDX_HANDLE);
typedef int32_t(KRDX_CALL *HandleIntFn)(KRDX_HANDLE, int32_t);
typedef int32_t(KRDX_CALL *HandleBlockFn)(KRDX_HANDLE, CardParamBlock *);
typedef int32_t(KRDX_CALL *HandleIntBlockFn)(KRDX_HANDLE, int32_t, CardParamBlock *);
typedef int32_t(KRDX_CALL *HandleTextFn)(KRDX_HANDLE, char *, uint32_t);
typedef void(KRDX_CALL *ErrorInfoFn)(KRDX_HANDLE, int32_t, char *, uint32_t);
typedef void(KRDX_CALL *SetCallbackFn)(KRDX_HANDLE, IdCallBack);
typedef int32_t(KRDX_CALL *IdentityFn)(KRDX_HANDLE, const char *, int32_t, IdentityResult *,
                                       int32_t);

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "krdxReadCardDriver.dll";
  HMODULE dll = LoadLibraryA(path);
  int i;
  int32_t r;
  KRDX_HANDLE h;
  CardParamBlock block;
  char text[64];
  static IdentityResult identity;

  if (dll == NULL) {
    fprintf(stderr, "LoadLibraryA(%s) failed: %lu\n", path, (unsigned long)GetLastError());
    return 1;
  }
  for (i = 0; i < 22; ++i) {
    FARPROC byName = GetProcAddress(dll, kNames[i]);
    FARPROC byOrdinal = GetProcAddress(dll, (LPCSTR)(ULONG_PTR)(i + 1));
    if (byName == NULL || byName != byOrdinal) {
      fprintf(stderr, "%s: by name %p, ordinal %d %p\n", kNames[i], (void *)byName, i + 1,
              (void *)byOrdinal);
      ++failures;
    }
    exports[i + 1] = byName;
  }
  if (failures) return 1;

  CALL_CHECKED(h, (AS(OpenFn, exports[1]))("", 0, 0, 0, 0, SilentPipe));
  EXPECT(h != KRDX_INVALID_HANDLE);
  CALL_CHECKED(r, (AS(HandleFn, exports[22]))(h));
  EXPECT(r == 0);

  memset(&block, 0, sizeof block);
  CALL_CHECKED(r, (AS(HandleIntBlockFn, exports[15]))(h, 0x26, &block)); /* Request */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleFn, exports[22]))(h));
  EXPECT(r == 3); /* the pipe never answered */
  CALL_CHECKED(r, (AS(HandleBlockFn, exports[16]))(h, &block)); /* Anticoll */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleBlockFn, exports[17]))(h, &block)); /* Select */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleIntBlockFn, exports[20]))(h, 0x26, &block)); /* GetCardNo */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleIntFn, exports[7]))(h, 10)); /* Beep */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleIntFn, exports[2]))(h, 'D')); /* SetCardType refuses D */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleIntFn, exports[2]))(h, 'a'));
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleIntBlockFn, exports[8]))(h, 0, &block)); /* RequestB */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleBlockFn, exports[9]))(h, &block)); /* SelectB */
  EXPECT(r == 0);
  block.dataLength = 5;
  CALL_CHECKED(r, (AS(HandleIntBlockFn, exports[11]))(h, 0, &block)); /* SendCpuCommand */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleBlockFn, exports[18]))(h, &block)); /* ResetCpuCard */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleBlockFn, exports[21]))(h, &block)); /* ResetCpuCardNoGetCardNo */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleBlockFn, exports[19]))(h, &block)); /* SendCOSCommand */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleTextFn, exports[13]))(h, text, 31)); /* GetDeviceNo: too small */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleTextFn, exports[13]))(h, text, sizeof text));
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleTextFn, exports[14]))(h, text, sizeof text)); /* GetMcuSerailNo */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleTextFn, exports[12]))(h, text, sizeof text)); /* ID card number */
  EXPECT(r == 0);
  CALL_CHECKED(r, (AS(HandleFn, exports[4]))(h)); /* GetTwoIdErrorCode */
  EXPECT(r == 2); /* RequestB failed inside the number read */

  {
    uintptr_t before = StackPointer();
    (AS(SetCallbackFn, exports[5]))(h, CountCalls);
    memset(text, 0x55, sizeof text);
    (AS(ErrorInfoFn, exports[3]))(h, 24, text, sizeof text);
    EXPECT(strcmp(text, "TIEC_CONNECT_SERVER") == 0);
    EXPECT((unsigned char)text[20] == 0x55);
    EXPECT(StackPointer() == before);
  }
  CALL_CHECKED(r, (AS(IdentityFn, exports[6]))(h, "127.0.0.1", 0, &identity, 1)); /* port 0 */
  EXPECT(r == 0);
  memset(&identity, 0x77, sizeof identity);
  CALL_CHECKED(r, (AS(IdentityFn, exports[6]))(h, "127.0.0.1", 9, &identity, 1));
  EXPECT(r == 0);
  EXPECT(identity.cardText[0] == 0x77); /* the preparation failed: record untouched */

  CALL_CHECKED(r, (AS(HandleFn, exports[22]))(KRDX_INVALID_HANDLE));
  EXPECT(r == -1);
  CALL_CHECKED(r, (AS(HandleFn, exports[4]))(0));
  EXPECT(r == 1);
  {
    uintptr_t before = StackPointer();
    (AS(HandleVoidFn, exports[10]))(h); /* CloseDevice */
    EXPECT(StackPointer() == before);
  }

  /* Empty port text: the USB reader, which Wine cannot have. */
  CALL_CHECKED(h, (AS(OpenFn, exports[1]))("", 0, 0, 0, 0, NULL));
  EXPECT(h == KRDX_INVALID_HANDLE);

  FreeLibrary(dll);
  if (failures == 0) printf("22 exports resolved by name and ordinal and called through KRDX_CALL\n");
  return failures == 0 ? 0 : 1;
}
