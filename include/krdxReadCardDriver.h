/*
 * krdxReadCardDriver: driver library for the KRDX contactless card reader.
 *
 * The whole public interface: 22 flat functions, two caller-owned records and two
 * callback types. Every function except KRDXOpenDevice takes the handle that
 * KRDXOpenDevice returned; -1 means "no reader". Functions with a result return 1 on
 * success and 0 on failure; the reason is kept per handle and read back with
 * KRDXGetErrorCode (reader exchanges) and KRDXGetTwoIdErrorCode (identity reads).
 *
 * Thread safety: every function may be called from any thread. Each holds one
 * process-wide (recursive) lock while it runs, so calls take turns, whatever their
 * handles: a call waiting on its link holds the other threads' calls meanwhile.
 */
#ifndef KRDX_READ_CARD_DRIVER_H
#define KRDX_READ_CARD_DRIVER_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KRDX_CALL __stdcall
#else
#define KRDX_CALL
#endif

#if defined(KRDX_BUILDING_LIBRARY)
#if defined(_WIN32)
#define KRDX_API
#else
#define KRDX_API __attribute__((visibility("default")))
#endif
#else
#define KRDX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The reader object's address; -1 when there is none. 32 bits on the 32-bit DLL. */
typedef intptr_t KRDX_HANDLE;

#define KRDX_INVALID_HANDLE ((KRDX_HANDLE)-1)

/* Directions of a TransferFunction call. */
#define KRDX_TRANSFER_TO_READER 0
#define KRDX_TRANSFER_FROM_READER 1

/*
 * The host's own byte pipe to the reader. Called with the handle, a direction, a
 * 256-byte buffer and its size (always 256). Return 1 for success.
 * To the reader: the buffer holds up to 64 frame bytes at its start, zeros after.
 * From the reader: fill the buffer with a count byte c followed by c bytes; the
 * first piece carries the frame's first bytes, every later piece a header byte
 * (skipped) and then c - 1 further frame bytes.
 */
typedef int32_t(KRDX_CALL *TransferFunction)(KRDX_HANDLE handle, int32_t direction,
                                              uint8_t *buffer, int32_t size);

/* Notification after every card command of an identity read; all arguments 0. */
typedef int32_t(KRDX_CALL *IdCallBack)(int32_t a, int32_t b, int32_t c, int32_t d);

/* Card data in and out of the card functions. Zero-fill it before first use. */
typedef struct CardParamBlock {
  uint32_t cardType;          /*    0: Request answer (ATQA), the card type word */
  uint8_t uid[8];             /*    4: UID; bytes 4..7 only for double-size types */
  uint8_t sak[4];             /*   12: Select answer */
  uint8_t data[64];           /*   16: short command data / first 64 answer bytes */
  int32_t dataLength;         /*   80: bytes in data; after a call, the answer length */
  uint8_t reserved[68];       /*   84: never touched */
  uint8_t response[256];      /*  152: whole answer, ATS or APDU response */
  uint32_t responseLength;    /*  408 */
  uint8_t longCommand[256];   /*  412: long command bytes */
  uint32_t longCommandLength; /*  668 */
  uint8_t continuation[512];  /*  672: long command bytes past the 256th */
} CardParamBlock;

/* What an identity read hands back. */
typedef struct IdentityResult {
  uint8_t cardText[256];   /*    0: the card's text record (UCS-2 LE fields) */
  uint8_t reserved1[36];   /*  256 */
  uint8_t cardPhoto[1024]; /*  292: the compressed (WLT) photo */
  uint8_t reserved2[1024]; /* 1316 */
  uint8_t jpegImage[4096]; /* 2340: the photo as a JPEG file */
  int32_t jpegLength;      /* 6436: bytes of jpegImage used; 0 when no image */
} IdentityResult;

#if defined(__cplusplus)
static_assert(sizeof(CardParamBlock) == 1184, "CardParamBlock is 1184 bytes");
static_assert(sizeof(IdentityResult) == 6440, "IdentityResult is 6440 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(CardParamBlock) == 1184, "CardParamBlock is 1184 bytes");
_Static_assert(sizeof(IdentityResult) == 6440, "IdentityResult is 6440 bytes");
#endif

/*
 * Opens a reader. port: NULL or "" for USB HID, a dotted IPv4 address for TCP, any
 * other text for a serial port. vendorIdOrPort: HID vendor id (0: 0x051A) or TCP
 * port (0: 12345). productId: HID product id (0: 0x511B). deviceIndex: which of the
 * matching HID readers. linkTimeout: seconds on TCP, milliseconds on serial (0: 1).
 * transfer: non-NULL replaces every transport. Returns the handle or -1.
 */
KRDX_API KRDX_HANDLE KRDX_CALL KRDXOpenDevice(const char *port, int32_t vendorIdOrPort,
                                              int32_t productId, int32_t deviceIndex,
                                              int32_t linkTimeout, TransferFunction transfer);
/* Closes the link and frees the reader; the handle is invalid afterwards. */
KRDX_API void KRDX_CALL KRDXCloseDevice(KRDX_HANDLE handle);
/* Type letter 'A', 'B', 'C' or 'F' (either case; low 8 bits of the argument). */
KRDX_API int32_t KRDX_CALL KRDXSetCardType(KRDX_HANDLE handle, int32_t letter);
/* Writes the TIEC_ name of code (0..53) into buffer when size >= 64. */
KRDX_API void KRDX_CALL KRDXGetTwoIdErrorInfo(KRDX_HANDLE handle, int32_t code, char *buffer,
                                              uint32_t size);
/* The identity error code of the last identity operation (-1 handle: 0, 0 handle: 1). */
KRDX_API int32_t KRDX_CALL KRDXGetTwoIdErrorCode(KRDX_HANDLE handle);
/* Registers (or with NULL removes) the identity read's notification. */
KRDX_API void KRDX_CALL KRDXSetIdCallBack(KRDX_HANDLE handle, IdCallBack callback);
/* Reads the identity card through the security-module server at address:port. */
KRDX_API int32_t KRDX_CALL KRDXGetTwoIdInfoByPsamServer(KRDX_HANDLE handle,
                                                        const char *serverAddress,
                                                        int32_t serverPort,
                                                        IdentityResult *result,
                                                        int32_t timeoutSeconds);
/* Sounds the beeper; the low 16 bits of the parameter are sent to the reader. */
KRDX_API int32_t KRDX_CALL KRDXBeep(KRDX_HANDLE handle, int32_t parameter);
/* Type B request; the answer goes to data / dataLength. */
KRDX_API int32_t KRDX_CALL KRDXRequestB(KRDX_HANDLE handle, int32_t mode, CardParamBlock *block);
/* Type B select; the answer goes to the record from offset 16 on. */
KRDX_API int32_t KRDX_CALL KRDXSelectB(KRDX_HANDLE handle, CardParamBlock *block);
/* Raw card transfer: data/dataLength (short form) or longCommand (long form). */
KRDX_API int32_t KRDX_CALL KRDXSendCpuCommand(KRDX_HANDLE handle, int32_t mode,
                                              CardParamBlock *block);
/* The identity card number as lower-case hex text; size at least 32. */
KRDX_API int32_t KRDX_CALL KRDXGetTwoGenerationIDCardNo(KRDX_HANDLE handle, char *buffer,
                                                        uint32_t size);
/* The reader's device number text; size at least 32. */
KRDX_API int32_t KRDX_CALL KRDXGetDeviceNo(KRDX_HANDLE handle, char *buffer, uint32_t size);
/* The reader's MCU serial as upper-case hex text; size at least 64. */
KRDX_API int32_t KRDX_CALL KRDXGetMcuSerailNo(KRDX_HANDLE handle, char *buffer, uint32_t size);
/* Type A request; the ATQA goes to cardType. */
KRDX_API int32_t KRDX_CALL KRDXRequest(KRDX_HANDLE handle, int32_t mode, CardParamBlock *block);
/* Type A anticollision; the UID goes to uid. */
KRDX_API int32_t KRDX_CALL KRDXAnticoll(KRDX_HANDLE handle, CardParamBlock *block);
/* Type A select with uid[0..3]; the SAK goes to sak and data. */
KRDX_API int32_t KRDX_CALL KRDXSelect(KRDX_HANDLE handle, CardParamBlock *block);
/* Request, anticollision and select, then activates the CPU card (the ATS in response). */
KRDX_API int32_t KRDX_CALL KRDXResetCpuCard(KRDX_HANDLE handle, CardParamBlock *block);
/* Sends an APDU (data or longCommand) to the activated CPU card; answer in response. */
KRDX_API int32_t KRDX_CALL KRDXSendCOSCommand(KRDX_HANDLE handle, CardParamBlock *block);
/* Request, anticollision and select in one call. */
KRDX_API int32_t KRDX_CALL KRDXGetCardNo(KRDX_HANDLE handle, int32_t mode, CardParamBlock *block);
/* Activates a CPU card that is already selected (the ATS in response). */
KRDX_API int32_t KRDX_CALL KRDXResetCpuCardNoGetCardNo(KRDX_HANDLE handle, CardParamBlock *block);
/* The error code of the last reader exchange (-1 handle: -1, 0 handle: 1). */
KRDX_API int32_t KRDX_CALL KRDXGetErrorCode(KRDX_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif /* KRDX_READ_CARD_DRIVER_H */
