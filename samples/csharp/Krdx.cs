using System;
using System.Runtime.InteropServices;

// The driver's exports and records for P/Invoke. StdCall is the 32-bit DLL's convention;
// 64-bit Windows and Linux have one convention each, which the runtime uses whatever is named.
public static class Krdx
{
    // krdxReadCardDriver.dll on Windows (the 32- or 64-bit one, as the process is);
    // Mono and .NET on Linux look for libkrdxReadCardDriver.so.
    const string Library = "krdxReadCardDriver";

    public static readonly IntPtr InvalidHandle = new IntPtr(-1);
    public const int Reqa = 0x26;  // request mode: idle cards only

    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate int TransferFunction(IntPtr handle, int direction, IntPtr buffer, int size);
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate int IdCallBack(int a, int b, int c, int d);

    // 1184 bytes. Create it with CardParamBlock.Create(): the arrays must have their sizes.
    [StructLayout(LayoutKind.Sequential, Pack = 4)]
    public struct CardParamBlock
    {
        public uint cardType;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 8)] public byte[] uid;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public byte[] sak;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] public byte[] data;
        public int dataLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 68)] public byte[] reserved;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)] public byte[] response;
        public uint responseLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)] public byte[] longCommand;
        public uint longCommandLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 512)] public byte[] continuation;

        public static CardParamBlock Create()
        {
            return new CardParamBlock {
                uid = new byte[8], sak = new byte[4], data = new byte[64], reserved = new byte[68],
                response = new byte[256], longCommand = new byte[256], continuation = new byte[512]
            };
        }
    }

    // 6440 bytes. Create it with IdentityResult.Create().
    [StructLayout(LayoutKind.Sequential, Pack = 4)]
    public struct IdentityResult
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)] public byte[] cardText;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 36)] public byte[] reserved1;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 1024)] public byte[] cardPhoto;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 1024)] public byte[] reserved2;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4096)] public byte[] jpegImage;
        public int jpegLength;

        public static IdentityResult Create()
        {
            return new IdentityResult {
                cardText = new byte[256], reserved1 = new byte[36], cardPhoto = new byte[1024],
                reserved2 = new byte[1024], jpegImage = new byte[4096]
            };
        }
    }

    [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
    public static extern IntPtr KRDXOpenDevice(string port, int vendorIdOrPort, int productId,
        int deviceIndex, int linkTimeout, TransferFunction transfer);
    [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
    public static extern void KRDXCloseDevice(IntPtr handle);
    [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
    public static extern int KRDXGetErrorCode(IntPtr handle);
    [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
    public static extern int KRDXGetCardNo(IntPtr handle, int mode, ref CardParamBlock block);
    [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
    public static extern int KRDXBeep(IntPtr handle, int parameter);
    [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
    public static extern int KRDXGetDeviceNo(IntPtr handle, byte[] buffer, uint size);
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
    public static extern int KRDXGetTwoIdInfoByPsamServer(IntPtr handle, string serverAddress,
        int serverPort, ref IdentityResult result, int timeoutSeconds);
    [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
    public static extern int KRDXGetTwoIdErrorCode(IntPtr handle);
    [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
    public static extern void KRDXGetTwoIdErrorInfo(IntPtr handle, int code, byte[] buffer, uint size);
    [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
    public static extern void KRDXSetIdCallBack(IntPtr handle, IdCallBack callback);
}
