/* The public header used from C: records at their offsets, every function callable. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "krdxReadCardDriver.h"

/* Evaluated by the compiler, so a shifted field stops the build and names itself in the message. */
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

/* Neighbouring offsets also fix the sizes: data runs from 16 to 80 and so has 64 bytes, response
   from 152 to 408 and so has 256. */
CHECK_OFFSET(CardParamBlock, cardType, 0);
CHECK_OFFSET(CardParamBlock, uid, 4);
CHECK_OFFSET(CardParamBlock, sak, 12);
CHECK_OFFSET(CardParamBlock, data, 16);
CHECK_OFFSET(CardParamBlock, dataLength, 80);
CHECK_OFFSET(CardParamBlock, reserved, 84);
CHECK_OFFSET(CardParamBlock, response, 152);
CHECK_OFFSET(CardParamBlock, responseLength, 408);
CHECK_OFFSET(CardParamBlock, longCommand, 412);
CHECK_OFFSET(CardParamBlock, longCommandLength, 668);
CHECK_OFFSET(CardParamBlock, continuation, 672);
CHECK_OFFSET(IdentityResult, cardText, 0);
CHECK_OFFSET(IdentityResult, reserved1, 256);
CHECK_OFFSET(IdentityResult, cardPhoto, 292);
CHECK_OFFSET(IdentityResult, reserved2, 1316);
CHECK_OFFSET(IdentityResult, jpegImage, 2340);
CHECK_OFFSET(IdentityResult, jpegLength, 6436);

static int32_t KRDX_CALL silent_pipe(KRDX_HANDLE handle, int32_t direction, uint8_t *buffer,
                                     int32_t size) {
  (void)handle;
  (void)direction;
  (void)buffer;
  (void)size;
  return 0; /* nothing ever answers */
}

int main(void) {
  CardParamBlock block;
  char text[64];
  KRDX_HANDLE handle;
  memset(&block, 0, sizeof block);

  handle = KRDXOpenDevice("", 0, 0, 0, 0, silent_pipe);
  if (handle == KRDX_INVALID_HANDLE) {
    fprintf(stderr, "open through a transfer function failed\n");
    return 1;
  }
  /* The error code is read first, while the handle is still unused; the request that follows must
     return 0 because the pipe does. */
  if (KRDXGetErrorCode(handle) != 0 || KRDXRequest(handle, 0x26, &block) != 0) {
    fprintf(stderr, "unexpected results on a silent pipe\n");
    return 1;
  }
  /* Zeroed so that strcmp and the message below find an end even if the export writes nothing. 64
     bytes is the smallest size the export accepts. */
  memset(text, 0, sizeof text);
  KRDXGetTwoIdErrorInfo(handle, 0, text, sizeof text);
  if (strcmp(text, "TIEC_NO_ERROR") != 0) {
    fprintf(stderr, "error name: %s\n", text);
    return 1;
  }
  KRDXCloseDevice(handle);
  return 0;
}
