"""Loading the driver library and declaring its 22 exports for ctypes.

The exports are __stdcall on 32-bit Windows, hence WinDLL and WINFUNCTYPE there; on every
other platform the C convention applies.
"""

import ctypes
import ctypes.util
import os
import sys
import sysconfig

IS_WINDOWS = sys.platform == "win32"

# KRDX_HANDLE is intptr_t: the reader object's address, -1 when there is none.
HANDLE = ctypes.c_ssize_t
INVALID_HANDLE = -1

if IS_WINDOWS:
    _FUNCTYPE = ctypes.WINFUNCTYPE
    _LOADER = ctypes.WinDLL
else:
    _FUNCTYPE = ctypes.CFUNCTYPE
    _LOADER = ctypes.CDLL

# int32_t TransferFunction(KRDX_HANDLE, int32_t direction, uint8_t* buffer, int32_t size)
TransferFunction = _FUNCTYPE(ctypes.c_int32, HANDLE, ctypes.c_int32,
                             ctypes.POINTER(ctypes.c_uint8), ctypes.c_int32)
# int32_t IdCallBack(int32_t, int32_t, int32_t, int32_t), always called with zeros.
IdCallBack = _FUNCTYPE(ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                       ctypes.c_int32)

# Set by the environment to pick a library file explicitly (tests, uninstalled builds).
LIBRARY_ENVIRONMENT_VARIABLE = "KRDX_LIBRARY"


def _prototypes():
    from .records import CardParamBlock, IdentityResult

    i32, u32, char_p = ctypes.c_int32, ctypes.c_uint32, ctypes.c_char_p
    block = ctypes.POINTER(CardParamBlock)
    identity = ctypes.POINTER(IdentityResult)
    return {
        "KRDXOpenDevice": (HANDLE, [char_p, i32, i32, i32, i32, TransferFunction]),
        "KRDXCloseDevice": (None, [HANDLE]),
        "KRDXSetCardType": (i32, [HANDLE, i32]),
        "KRDXGetTwoIdErrorInfo": (None, [HANDLE, i32, ctypes.c_char_p, u32]),
        "KRDXGetTwoIdErrorCode": (i32, [HANDLE]),
        "KRDXSetIdCallBack": (None, [HANDLE, IdCallBack]),
        "KRDXGetTwoIdInfoByPsamServer": (i32, [HANDLE, char_p, i32, identity, i32]),
        "KRDXBeep": (i32, [HANDLE, i32]),
        "KRDXRequestB": (i32, [HANDLE, i32, block]),
        "KRDXSelectB": (i32, [HANDLE, block]),
        "KRDXSendCpuCommand": (i32, [HANDLE, i32, block]),
        "KRDXGetTwoGenerationIDCardNo": (i32, [HANDLE, ctypes.c_char_p, u32]),
        "KRDXGetDeviceNo": (i32, [HANDLE, ctypes.c_char_p, u32]),
        "KRDXGetMcuSerailNo": (i32, [HANDLE, ctypes.c_char_p, u32]),
        "KRDXRequest": (i32, [HANDLE, i32, block]),
        "KRDXAnticoll": (i32, [HANDLE, block]),
        "KRDXSelect": (i32, [HANDLE, block]),
        "KRDXResetCpuCard": (i32, [HANDLE, block]),
        "KRDXSendCOSCommand": (i32, [HANDLE, block]),
        "KRDXGetCardNo": (i32, [HANDLE, i32, block]),
        "KRDXResetCpuCardNoGetCardNo": (i32, [HANDLE, block]),
        "KRDXGetErrorCode": (i32, [HANDLE]),
    }


def _library_names():
    if IS_WINDOWS:
        return ["krdxReadCardDriver.dll"]
    if sys.platform == "darwin":
        return ["libkrdxReadCardDriver.1.dylib", "libkrdxReadCardDriver.dylib"]
    return ["libkrdxReadCardDriver.so.1", "libkrdxReadCardDriver.so"]


def _beside_this_install():
    """The library of the prefix this package is installed in, when there is one.

    The package sits in PREFIX/lib/pythonX.Y/dist-packages/krdx (or lib/python3/...), the
    library in PREFIX/lib, PREFIX/lib/<multiarch> or, on Windows, PREFIX/bin.
    """
    package = os.path.dirname(os.path.abspath(__file__))
    libdir = os.path.dirname(os.path.dirname(os.path.dirname(package)))
    prefix = os.path.dirname(libdir)
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if IS_WINDOWS:
        folders = [os.path.join(prefix, "bin")]
    else:
        folders = [libdir] + ([os.path.join(libdir, multiarch)] if multiarch else [])
    return [os.path.join(folder, name) for folder in folders for name in _library_names()
            if os.path.isfile(os.path.join(folder, name))]


def _candidates():
    explicit = os.environ.get(LIBRARY_ENVIRONMENT_VARIABLE)
    if explicit:
        return [explicit]
    found = ctypes.util.find_library("krdxReadCardDriver")
    return _beside_this_install() + _library_names() + ([found] if found else [])


_library = None


def load_library(path=None):
    """The driver library with its exports declared; loaded once per process.

    path (or the KRDX_LIBRARY environment variable) names the file; otherwise the library
    installed in the same prefix as this package, then the system's library search.
    """
    global _library
    if _library is not None and path is None:
        return _library
    errors = []
    for candidate in [path] if path else _candidates():
        try:
            library = _LOADER(candidate)
            break
        except OSError as error:
            errors.append("%s: %s" % (candidate, error))
    else:
        raise OSError("krdxReadCardDriver not found (set %s to its path): %s"
                      % (LIBRARY_ENVIRONMENT_VARIABLE, "; ".join(errors)))
    for name, (restype, argtypes) in _prototypes().items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    if path is None:
        _library = library
    return library
