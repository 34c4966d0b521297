/*
 * A host program as a user of the installed library writes it: only the public header
 * and the exported functions.
 *
 *   host silent          through its own TransferFunction that never answers
 *   host tcp HOST PORT   through a reader (the simulator) on the network
 *
 * Prints one line per check and exits 0 when all hold.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "krdxReadCardDriver.h"

static int failures = 0;

static void check(int holds, const char *what) {
  printf("%s: %s\n", holds ? "ok" : "FAILED", what);
  if (!holds) failures++;
}

/* What the library handed over in its first call of the pipe. */
static unsigned char first_piece[256];
static int pieces_sent = 0;

static int32_t KRDX_CALL silent_pipe(KRDX_HANDLE handle, int32_t direction, uint8_t *buffer,
                                     int32_t size) {
  (void)handle;
  if (direction == KRDX_TRANSFER_TO_READER) {
    if (pieces_sent++ == 0 && size == 256) memcpy(first_piece, buffer, 256);
    return 1;
  }
  return 0; /* nothing ever comes back */
}

static void check_error_names(KRDX_HANDLE handle) {
  char name[64];
  memset(name, 'x', sizeof name);
  KRDXGetTwoIdErrorInfo(handle, 24, name, sizeof name);
  check(strcmp(name, "TIEC_CONNECT_SERVER") == 0, "identity error 24 is TIEC_CONNECT_SERVER");
  check(KRDXGetTwoIdErrorCode(handle) == 0, "a new reader has identity error 0");
}

static int run_silent(void) {
  KRDX_HANDLE handle = KRDXOpenDevice("", 0, 0, 0, 0, silent_pipe);
  check(handle != KRDX_INVALID_HANDLE, "open through the host's TransferFunction");
  if (handle == KRDX_INVALID_HANDLE) return 1;
  check(KRDXGetErrorCode(handle) == 0, "error code 0 after open");
  check(KRDXBeep(handle, 10) == 0, "beep fails when the reader never answers");
  check(KRDXGetErrorCode(handle) == 3, "error code 3 (read failed)");
  /* The beep frame: 2 payload bytes, 12 bytes in all, so its length byte is 11. */
  check(pieces_sent == 1 && first_piece[0] == 11, "one piece with the 12-byte beep frame");
  {
    unsigned char sum = 0;
    int i, zeros = 1;
    for (i = 0; i < 12; i++) sum ^= first_piece[i];
    for (i = 12; i < 256; i++) zeros &= first_piece[i] == 0;
    check(sum == 0 && zeros, "frame checksum holds and the piece is zero after it");
  }
  check_error_names(handle);
  KRDXCloseDevice(handle);
  return failures != 0;
}

static int run_tcp(const char *host, int port) {
  char text[64];
  CardParamBlock block;
  KRDX_HANDLE handle = KRDXOpenDevice(host, port, 0, 0, 2, NULL);
  check(handle != KRDX_INVALID_HANDLE, "open the reader over TCP");
  if (handle == KRDX_INVALID_HANDLE) return 1;
  check(KRDXBeep(handle, 10) == 1, "beep");
  memset(text, 0, sizeof text);
  check(KRDXGetDeviceNo(handle, text, sizeof text) == 1, "device number");
  printf("device number: %s\n", text);
  check(strncmp(text, "R2-U00003001", 12) == 0, "device number of the simulated R2-U");
  memset(&block, 0, sizeof block);
  check(KRDXGetCardNo(handle, 0x26, &block) == 1, "request, anticollision and select");
  printf("card type %04x, uid %02x%02x%02x%02x\n", (unsigned)block.cardType, block.uid[0],
         block.uid[1], block.uid[2], block.uid[3]);
  check(KRDXGetErrorCode(handle) == 0, "error code 0 after a good exchange");
  check_error_names(handle);
  KRDXCloseDevice(handle);
  return failures != 0;
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "silent") == 0) return run_silent();
  if (argc == 4 && strcmp(argv[1], "tcp") == 0) return run_tcp(argv[2], atoi(argv[3]));
  fprintf(stderr, "usage: %s silent | tcp HOST PORT\n", argv[0]);
  return 2;
}
