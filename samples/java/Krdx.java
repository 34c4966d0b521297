import com.sun.jna.Callback;
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Platform;
import com.sun.jna.Pointer;
import com.sun.jna.Structure;
import com.sun.jna.win32.StdCallLibrary;
import java.util.Collections;
import java.util.Map;

/**
 * The driver's exports and records for JNA. The 32-bit Windows DLL uses __stdcall, so the
 * library is loaded with StdCallLibrary's convention there, and JNA gives callbacks passed
 * to it the same one; 64-bit Windows and Linux have one convention each, which plain
 * Library and Callback use. (StdCallCallback would fail on Linux: JNA knows no stdcall
 * there.)
 */
public interface Krdx extends Library {
    Map<String, Object> OPTIONS = Platform.isWindows() && !Platform.is64Bit()
        ? Collections.singletonMap(Library.OPTION_CALLING_CONVENTION, StdCallLibrary.STDCALL_CONVENTION)
        : Collections.emptyMap();
    // krdxReadCardDriver.dll on Windows, libkrdxReadCardDriver.so on Linux (jna.library.path).
    Krdx LIB = Native.load("krdxReadCardDriver", Krdx.class, OPTIONS);

    long INVALID_HANDLE = -1;
    int REQA = 0x26;  // request mode: idle cards only

    interface TransferFunction extends Callback {
        int invoke(Pointer handle, int direction, Pointer buffer, int size);
    }
    interface IdCallBack extends Callback {
        int invoke(int a, int b, int c, int d);
    }

    /** 1184 bytes. */
    @Structure.FieldOrder({"cardType", "uid", "sak", "data", "dataLength", "reserved",
        "response", "responseLength", "longCommand", "longCommandLength", "continuation"})
    class CardParamBlock extends Structure {
        public int cardType;
        public byte[] uid = new byte[8];
        public byte[] sak = new byte[4];
        public byte[] data = new byte[64];
        public int dataLength;
        public byte[] reserved = new byte[68];
        public byte[] response = new byte[256];
        public int responseLength;
        public byte[] longCommand = new byte[256];
        public int longCommandLength;
        public byte[] continuation = new byte[512];
    }

    /** 6440 bytes. */
    @Structure.FieldOrder({"cardText", "reserved1", "cardPhoto", "reserved2", "jpegImage",
        "jpegLength"})
    class IdentityResult extends Structure {
        public byte[] cardText = new byte[256];
        public byte[] reserved1 = new byte[36];
        public byte[] cardPhoto = new byte[1024];
        public byte[] reserved2 = new byte[1024];
        public byte[] jpegImage = new byte[4096];
        public int jpegLength;
    }

    Pointer KRDXOpenDevice(String port, int vendorIdOrPort, int productId, int deviceIndex,
                           int linkTimeout, TransferFunction transfer);
    void KRDXCloseDevice(Pointer handle);
    int KRDXGetErrorCode(Pointer handle);
    int KRDXGetCardNo(Pointer handle, int mode, CardParamBlock block);
    int KRDXBeep(Pointer handle, int parameter);
    int KRDXGetDeviceNo(Pointer handle, byte[] buffer, int size);
    int KRDXGetTwoIdInfoByPsamServer(Pointer handle, String serverAddress, int serverPort,
                                     IdentityResult result, int timeoutSeconds);
    int KRDXGetTwoIdErrorCode(Pointer handle);
    void KRDXGetTwoIdErrorInfo(Pointer handle, int code, byte[] buffer, int size);
    void KRDXSetIdCallBack(Pointer handle, IdCallBack callback);
}
