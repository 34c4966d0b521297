using System;
using System.Runtime.InteropServices;
using System.Text;

// Reads the Type A card's UID and then the identity card through the security-module server:
// a resident card, a Hong Kong/Macao/Taiwan residence permit (J) or a foreign permanent
// resident card (I), each with its own fields.
// Usage: ReadCards.exe [READER_HOST READER_PORT SERVER_HOST SERVER_PORT]
static class ReadCards
{
    // Kept in a field: the library calls it during the read, after the call that set it.
    static Krdx.IdCallBack notify;
    static int notifications;

    // The text record is UCS-2 little-endian in fixed fields padded with spaces; the letter
    // at bytes 248-249 tells the layouts apart (offsets and sizes in bytes).
    static string Field(byte[] text, int offset, int size)
    {
        return Encoding.Unicode.GetString(text, offset, size).Trim(' ', '\0');
    }

    static void PrintCard(byte[] text)
    {
        string letter = Field(text, 248, 2);
        if (letter == "")
        {
            Console.WriteLine("card type: resident");
            Console.WriteLine("name: {0}", Field(text, 0, 30));
            Console.WriteLine("id number: {0}", Field(text, 122, 36));
        }
        else if (letter == "J")
        {
            Console.WriteLine("card type: hk_macao_taiwan (J)");
            Console.WriteLine("name: {0}", Field(text, 0, 30));
            Console.WriteLine("id number: {0}", Field(text, 122, 36));
            Console.WriteLine("pass number: {0}", Field(text, 220, 18));
        }
        else if (letter == "I")
        {
            Console.WriteLine("card type: foreign_permanent (I)");
            Console.WriteLine("english name: {0}", Field(text, 0, 120));
            Console.WriteLine("chinese name: {0}", Field(text, 158, 30));
            Console.WriteLine("permit number: {0}", Field(text, 122, 30));
            Console.WriteLine("nationality: {0}", Field(text, 152, 6));
        }
        else
        {
            Console.WriteLine("card type: unknown ({0})", letter);
        }
    }

    static int Main(string[] args)
    {
        Console.OutputEncoding = new UTF8Encoding(false);
        string readerHost = args.Length > 0 ? args[0] : "127.0.0.1";
        int readerPort = args.Length > 1 ? int.Parse(args[1]) : 12345;
        string serverHost = args.Length > 2 ? args[2] : "127.0.0.1";
        int serverPort = args.Length > 3 ? int.Parse(args[3]) : 7100;

        // The records are wire formats: a layout of another size would corrupt memory.
        int blockSize = Marshal.SizeOf(typeof(Krdx.CardParamBlock));
        int resultSize = Marshal.SizeOf(typeof(Krdx.IdentityResult));
        Console.WriteLine("records: CardParamBlock {0} bytes, IdentityResult {1} bytes",
                          blockSize, resultSize);
        if (blockSize != 1184 || resultSize != 6440) return 2;

        IntPtr reader = Krdx.KRDXOpenDevice(readerHost, readerPort, 0, 0, 2, null);
        if (reader == Krdx.InvalidHandle)
        {
            Console.Error.WriteLine("no reader at {0}:{1}", readerHost, readerPort);
            return 1;
        }
        try
        {
            var card = Krdx.CardParamBlock.Create();
            if (Krdx.KRDXGetCardNo(reader, Krdx.Reqa, ref card) == 0)
            {
                Console.Error.WriteLine("no Type A card (error code {0})", Krdx.KRDXGetErrorCode(reader));
                return 1;
            }
            Console.WriteLine("uid: {0}", BitConverter.ToString(card.uid, 0, 4).Replace("-", ""));

            notify = (a, b, c, d) => { notifications++; return 0; };
            Krdx.KRDXSetIdCallBack(reader, notify);
            var id = Krdx.IdentityResult.Create();
            if (Krdx.KRDXGetTwoIdInfoByPsamServer(reader, serverHost, serverPort, ref id, 5) == 0)
            {
                int code = Krdx.KRDXGetTwoIdErrorCode(reader);
                var name = new byte[64];
                Krdx.KRDXGetTwoIdErrorInfo(reader, code, name, (uint)name.Length);
                Console.Error.WriteLine("identity read failed: {0} ({1})",
                                        Encoding.ASCII.GetString(name).TrimEnd('\0'), code);
                return 1;
            }
            PrintCard(id.cardText);
            Console.WriteLine("photo: {0} bytes of JPEG", id.jpegLength);
            Console.WriteLine("notified after {0} card commands", notifications);
            return 0;
        }
        finally
        {
            Krdx.KRDXSetIdCallBack(reader, null);
            Krdx.KRDXCloseDevice(reader);
        }
    }
}
